// The exit-time check of standard input, then of standard output and error.
#include "closein.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "close-stream.h"
#include "closeout.h"
#include "error.h"
#include "i18n.h"

// Bytes read into STREAM's buffer but not yet consumed.
static size_t buffered_input(FILE *stream) {
  if (stream->_IO_read_end <= stream->_IO_read_ptr)
    return 0;
  return static_cast<size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
}

void close_stdin(void) {
  bool fail = false;

  // Give unread input back to a seekable file, so that whoever reads it next
  // starts where this process stopped.
  if (buffered_input(stdin) > 0 && fseeko(stdin, 0, SEEK_CUR) == 0 && fflush(stdin) != 0)
    fail = true;
  if (close_stream(stdin) != 0)
    fail = true;
  if (fail)
    error(0, errno, "%s", _("error closing file"));

  close_stdout();

  if (fail)
    _exit(exit_failure);
}
