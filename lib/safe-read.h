// Reading from a descriptor without being disturbed by signals: an interrupted
// read is repeated, and a count that the platform refuses as too large is cut
// down. Used by the transfer helpers and the copy engine.
#ifndef TARVEL_SAFE_READ_H
#define TARVEL_SAFE_READ_H

#include <climits>
#include <cstddef>

#include <sys/types.h>

// Largest count some kernels accept in one read or write: the largest int with
// its low 13 bits cleared.
enum { BUGGY_READ_MAXIMUM = INT_MAX & ~8191 };

// Read up to COUNT bytes from FD into BUF. Returns the number of bytes read
// (0 at end of data), or -1 with errno set.
ssize_t safe_read(int fd, void *buf, size_t count);

#endif
