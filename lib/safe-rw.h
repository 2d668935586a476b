// The retry rule shared by safe_read and safe_write: an interrupted transfer is
// repeated, and a count that the kernel refuses as too large is cut down.
#ifndef TARVEL_SAFE_RW_H
#define TARVEL_SAFE_RW_H

#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstddef>

// Largest count some kernels accept in one read or write: the largest int with
// its low 13 bits cleared.
enum { BUGGY_READ_MAXIMUM = INT_MAX & ~8191 };

// Call TRANSFER(fd, buf, count) until it does not fail with EINTR, retrying a
// too-large COUNT once with BUGGY_READ_MAXIMUM. Returns its last result.
template <typename Buffer>
ssize_t safe_rw(ssize_t (*transfer)(int, Buffer, size_t), int fd, Buffer buf, size_t count) {
  for (;;) {
    ssize_t result = transfer(fd, buf, count);
    if (0 <= result)
      return result;
    if (errno == EINTR)
      continue;
    if (errno == EINVAL && BUGGY_READ_MAXIMUM < count) {
      count = BUGGY_READ_MAXIMUM;
      continue;
    }
    return result;
  }
}

#endif
