// The exit-time check of standard output and standard error.
#include "closeout.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "close-stream.h"
#include "error.h"
#include "i18n.h"

void close_stdout(void) {
  if (close_stream(stdout) != 0) {
    error(0, errno, "%s", _("write error"));
    _exit(exit_failure);
  }
  // Nothing can be reported about standard error itself.
  if (close_stream(stderr) != 0)
    _exit(exit_failure);
}
