// Writing to a descriptor without being disturbed by signals: an interrupted
// write is repeated, and a count that the platform refuses as too large is cut
// down. Used by full_write.
#ifndef TARVEL_SAFE_WRITE_H
#define TARVEL_SAFE_WRITE_H

#include <cstddef>

#include <sys/types.h>

// Write up to COUNT bytes from BUF to FD. Returns the number of bytes written,
// or -1 with errno set.
ssize_t safe_write(int fd, void const *buf, size_t count);

#endif
