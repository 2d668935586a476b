// Writing a whole count of bytes, across short writes. Used by the copy engine
// for every block of data it does not leave as a hole.
#ifndef TARVEL_FULL_WRITE_H
#define TARVEL_FULL_WRITE_H

#include <cstddef>

// Write COUNT bytes from BUF to FD, repeating short writes. Returns the number
// of bytes written; less than COUNT means an error with errno set (ENOSPC when
// the platform accepted no bytes without reporting an error).
size_t full_write(int fd, void const *buf, size_t count);

#endif
