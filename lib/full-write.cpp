// Writing a whole count of bytes, across short writes: at the descriptor's offset, or at a
// given one.
#include "full-write.h"

#include <unistd.h>

#include <cerrno>

#include "safe-write.h"

namespace {

// Write COUNT bytes from BUF to FD: at OFFSET when it is not negative, else
// at the descriptor's own offset. Returns the number of bytes written.
size_t write_whole(int fd, char const *buf, size_t count, off_t offset) {
  size_t total = 0;
  while (total < count) {
    ssize_t n_written =
        offset < 0 ? safe_write(fd, buf + total, count - total)
                   : pwrite(fd, buf + total, count - total, offset + static_cast<off_t>(total));
    if (n_written < 0) {
      if (0 <= offset && errno == EINTR) {
        continue;
      }
      break;
    }
    if (n_written == 0) {
      // A write that makes no progress would loop for ever; treat it as a
      // full device.
      errno = ENOSPC;
      break;
    }
    total += n_written;
  }
  return total;
}

}  // namespace

size_t full_write(int fd, void const *buf, size_t count) {
  return write_whole(fd, static_cast<char const *>(buf), count, -1);
}

size_t full_pwrite(int fd, void const *buf, size_t count, off_t offset) {
  return write_whole(fd, static_cast<char const *>(buf), count, offset);
}
