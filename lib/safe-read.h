// Reading from a descriptor without being disturbed by signals: an interrupted
// read is repeated, and a count that the platform refuses as too large is cut
// down. Used by the transfer helpers and the copy engine.
#ifndef TARVEL_SAFE_READ_H
#define TARVEL_SAFE_READ_H

#include <cstddef>

#include <sys/types.h>

#include "safe-rw.h"

// Read up to COUNT bytes from FD into BUF. Returns the number of bytes read
// (0 at end of data), or -1 with errno set.
ssize_t safe_read(int fd, void *buf, size_t count);

#endif
