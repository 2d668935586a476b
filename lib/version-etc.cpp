// The --version text and the fixed lines around the --help text.
#include "version-etc.h"

#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "basename.h"
#include "config.h"
#include "i18n.h"
#include "progname.h"
#include "program-locale.h"

enum { COPYRIGHT_YEAR = 2026 };

void version_etc_arn(FILE *stream, char const *command_name, char const *package,
                     char const *version, char const *const *authors, size_t n_authors) {
  ensure_program_locale();
  if (command_name != nullptr)
    fprintf(stream, "%s (%s) %s\n", command_name, package, version);
  else
    fprintf(stream, "%s %s\n", package, version);

  // TRANSLATORS: the %s is the copyright symbol, "(C)" or its translation.
  fprintf(stream, _("Copyright %s %d the tarvel authors."), _("(C)"), COPYRIGHT_YEAR);
  // A program run from its build tree has no installed licence yet: it says
  // where the licence will be rather than name a file that is not there.
  if (access(PACKAGE_LICENSE_FILE, F_OK) == 0) {
    // TRANSLATORS: the %s is the installed copy of the licence, such as
    // /usr/share/doc/tarvel/copyright.
    fprintf(stream,
            _("\n"
              "License: MIT; its terms are in %s.\n"
              "This is free software: you may change it and pass it on under those terms.\n"
              "It comes with NO WARRANTY, to the extent permitted by law.\n"
              "\n"),
            PACKAGE_LICENSE_FILE);
  } else {
    // TRANSLATORS: the %s is where the licence is installed, such as
    // /usr/share/doc/tarvel/copyright; this program is not installed yet.
    fprintf(stream,
            _("\n"
              "License: MIT; once installed, its terms are in %s.\n"
              "This is free software: you may change it and pass it on under those terms.\n"
              "It comes with NO WARRANTY, to the extent permitted by law.\n"
              "\n"),
            PACKAGE_LICENSE_FILE);
  }

  switch (n_authors) {
    case 0:
      // A version text names at least one author.
      abort();
    case 1:
      fprintf(stream, _("Written by %s.\n"), authors[0]);
      break;
    case 2:
      fprintf(stream, _("Written by %s and %s.\n"), authors[0], authors[1]);
      break;
    case 3:
      fprintf(stream, _("Written by %s, %s, and %s.\n"), authors[0], authors[1], authors[2]);
      break;
    case 4:
      fprintf(stream, _("Written by %s, %s, %s,\nand %s.\n"), authors[0], authors[1], authors[2],
              authors[3]);
      break;
    case 5:
      fprintf(stream, _("Written by %s, %s, %s,\n%s, and %s.\n"), authors[0], authors[1],
              authors[2], authors[3], authors[4]);
      break;
    case 6:
      fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, and %s.\n"), authors[0], authors[1],
              authors[2], authors[3], authors[4], authors[5]);
      break;
    case 7:
      fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, and %s.\n"), authors[0], authors[1],
              authors[2], authors[3], authors[4], authors[5], authors[6]);
      break;
    case 8:
      fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\nand %s.\n"), authors[0],
              authors[1], authors[2], authors[3], authors[4], authors[5], authors[6], authors[7]);
      break;
    case 9:
      fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, and %s.\n"), authors[0],
              authors[1], authors[2], authors[3], authors[4], authors[5], authors[6], authors[7],
              authors[8]);
      break;
    default:
      fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, %s, and others.\n"),
              authors[0], authors[1], authors[2], authors[3], authors[4], authors[5], authors[6],
              authors[7], authors[8]);
      break;
  }
}

void version_etc(FILE *stream, char const *command_name, char const *package, char const *version,
                 ...) {
  // One more than the nine names that can be printed, so a longer list still reaches the "and
  // others" case.
  enum { MAX_AUTHORS = 10 };
  char const *authors[MAX_AUTHORS];
  size_t n_authors = 0;
  va_list args;
  va_start(args, version);
  // The terminating null is stored but not counted: two names and a null give n_authors 2. Ten
  // names end the loop before any terminator is read; a shorter list must end with a null char
  // pointer, or va_arg would read past the arguments.
  for (; n_authors < MAX_AUTHORS; n_authors++) {
    authors[n_authors] = va_arg(args, char const *);
    if (authors[n_authors] == nullptr)
      break;
  }
  va_end(args);
  version_etc_arn(stream, command_name, package, version, authors, n_authors);
}

void emit_try_help(void) {
  fprintf(stderr, _("Try '%s --help' for more information.\n"), program_name);
}

void emit_mandatory_arg_note(void) {
  fputs(_("\nMandatory arguments to long options are mandatory for short options too.\n"), stdout);
}

void emit_ancillary_info(void) {
  // The translation-bug line depends on the message locale, not only on a look-up.
  ensure_program_locale();
  char const *program = last_component(program_name);
  printf(_("\n%s online help: <%s>\n"), PACKAGE_NAME, PACKAGE_URL);
  // No translation-bug line for English message locales.
  char const *lc_messages = setlocale(LC_MESSAGES, nullptr);
  // The prefix includes the underscore: en_GB.UTF-8 skips the line, while de_DE.UTF-8 prints it.
  if (lc_messages != nullptr && strncmp(lc_messages, "en_", 3) != 0) {
    printf(_("Report %s translation bugs to "), program);
    // Printed apart from the translated text, so a translation cannot alter the address.
    printf("<%s>\n", PACKAGE_TRANSLATION_URL);
  }
  printf(_("For complete documentation, run: info quenbox '%s invocation'\n"), program);
}
