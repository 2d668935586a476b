// Writing a whole count of bytes, across short writes: at the descriptor's offset, or at a
// given one.
#include "full-write.h"

#include <unistd.h>

#include <cerrno>

#include "safe-write.h"

size_t full_write(int fd, void const *buf, size_t count) {
  size_t total = 0;
  char const *ptr = static_cast<char const *>(buf);
  while (count > 0) {
    ssize_t n_written = safe_write(fd, ptr, count);
    if (n_written < 0) {
      break;
    }
    if (n_written == 0) {
      // A write that makes no progress would loop for ever; treat it as a
      // full device.
      errno = ENOSPC;
      break;
    }
    total += n_written;
    ptr += n_written;
    count -= n_written;
  }
  return total;
}

size_t full_pwrite(int fd, void const *buf, size_t count, off_t offset) {
  size_t total = 0;
  char const *ptr = static_cast<char const *>(buf);
  while (count > 0) {
    ssize_t n_written = pwrite(fd, ptr, count, offset);
    if (n_written < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (n_written == 0) {
      // As for full_write: no progress would loop for ever.
      errno = ENOSPC;
      break;
    }
    total += n_written;
    ptr += n_written;
    count -= n_written;
    offset += n_written;
  }
  return total;
}
