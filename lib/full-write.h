// Writing a whole count of bytes, across short writes, at the descriptor's
// offset or at a given one. Used by the copy engine for every block of data
// it does not leave as a hole; the data segments of a sparse copy are
// written at their offsets.
#ifndef TARVEL_FULL_WRITE_H
#define TARVEL_FULL_WRITE_H

#include <sys/types.h>

#include <cstddef>

// Write COUNT bytes from BUF to FD, repeating short writes. Returns the number
// of bytes written; less than COUNT means an error with errno set (ENOSPC when
// the platform accepted no bytes without reporting an error).
size_t full_write(int fd, void const *buf, size_t count);

// As full_write, writing at OFFSET (not negative) in FD with pwrite and
// repeating interrupted writes; the descriptor's own offset does not move.
size_t full_pwrite(int fd, void const *buf, size_t count, off_t offset);

#endif
