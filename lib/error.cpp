// The program's one diagnostic format: "NAME: MESSAGE[: SYSTEM TEXT]" on standard error.
#include "error.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "i18n.h"
#include "progname.h"
#include "program-locale.h"

int exit_failure = EXIT_FAILURE;

// glibc offers two strerror_r flavours; accept either and fall back to a fixed
// text when the system has none for ERRNUM.
[[maybe_unused]] static char const *system_text(char const *result, char const *) {
  return result;
}
[[maybe_unused]] static char const *system_text(int result, char const *buf) {
  return result == 0 ? buf : nullptr;
}

static void print_errno_message(int errnum) {
  char buf[1024];
  buf[0] = '\0';
  char const *text = system_text(strerror_r(errnum, buf, sizeof buf), buf);
  if (text == nullptr || *text == '\0')
    text = _("Unknown system error");
  fprintf(stderr, ": %s", text);
}

void error(int status, int errnum, char const *format, ...) {
  // The system's text for ERRNUM is in the message locale.
  ensure_program_locale();
  // Earlier progress lines must come out before the diagnostic, but only
  // when standard output is open at all.
  if (fcntl(1, F_GETFL) >= 0)
    fflush(stdout);

  fprintf(stderr, "%s: ", program_name != nullptr ? program_name : "tarvel");
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  if (errnum != 0)
    print_errno_message(errnum);
  putc('\n', stderr);
  fflush(stderr);
  if (status != 0)
    exit(status);
}
