/*
 * Loops over write until one call succeeds, even if it wrote less than COUNT.
 */
#include "safe-write.h"

#include <cerrno>

#include <unistd.h>

#include "safe-read.h"

ssize_t safe_write(int fd, void const *buf, size_t count) {
  for (;;) {
    ssize_t result = write(fd, buf, count);
    if (0 <= result) {
      return result;
    }
    if (errno == EINTR) {
      continue;
    }
    // False once the count is cut, so EINVAL cannot loop.
    if (errno == EINVAL && BUGGY_READ_MAXIMUM < count) {
      count = BUGGY_READ_MAXIMUM;
      continue;
    }
    return result;
  }
}
