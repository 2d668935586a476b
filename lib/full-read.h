// Reading a whole count of bytes, across short reads. Used by the compare mode,
// which needs equal-length blocks from both files.
#ifndef TARVEL_FULL_READ_H
#define TARVEL_FULL_READ_H

#include <cstddef>

// Read COUNT bytes from FD into BUF, repeating short reads. Returns the number
// of bytes read; less than COUNT means an error (errno set) or the end of data
// (errno 0).
size_t full_read(int fd, void *buf, size_t count);

#endif
