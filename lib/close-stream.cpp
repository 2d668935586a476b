// Closing a stdio stream so that lost output is noticed.
#include "close-stream.h"

#include <stdio_ext.h>

#include <cerrno>

int close_stream(FILE *stream) {
  bool const some_pending = __fpending(stream) != 0;
  bool const prev_fail = ferror(stream) != 0;
  bool const fclose_fail = fclose(stream) != 0;

  // A standard stream that the environment had already closed (EBADF with
  // nothing to write) is not a failure; lost output always is.
  if (prev_fail || (fclose_fail && (some_pending || errno != EBADF))) {
    if (!fclose_fail)
      errno = 0;
    return EOF;
  }
  return 0;
}
