/*
 * Loops over read until it succeeds or fails beyond retrying.
 */
#include "safe-read.h"

#include <cerrno>

#include <unistd.h>

ssize_t safe_read(int fd, void *buf, size_t count) {
  for (;;) {
    ssize_t result = read(fd, buf, count);
    if (0 <= result) {
      return result;
    }
    if (errno == EINTR) {
      continue;
    }
    // Once cut, the count fails this test, ending the retries.
    if (errno == EINVAL && BUGGY_READ_MAXIMUM < count) {
      count = BUGGY_READ_MAXIMUM;
      continue;
    }
    return result;
  }
}
