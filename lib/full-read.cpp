// Reading a whole count of bytes, across short reads.
#include "full-read.h"

#include <cerrno>

#include "safe-read.h"

size_t full_read(int fd, void *buf, size_t count) {
  size_t total = 0;
  char *ptr = static_cast<char *>(buf);
  while (count > 0) {
    ssize_t n_read = safe_read(fd, ptr, count);
    if (n_read < 0) {
      break;
    }
    if (n_read == 0) {
      // A stale errno would make end of data look like an error.
      errno = 0;
      break;
    }
    total += n_read;
    ptr += n_read;
    count -= n_read;
  }
  return total;
}
