// Opening files without ever taking descriptor 0, 1 or 2.
#include "open-safer.h"

#include <cerrno>
#include <cstdarg>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// FD itself, or, when it is one of the standard streams' numbers, a
// duplicate above them (close-on-exec as FLAGS ask) with FD closed.
int fd_safer(int fd, int flags) {
  if (0 <= fd && fd <= STDERR_FILENO) {
    int safer = fcntl(fd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, STDERR_FILENO + 1);
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    fd = safer;
  }
  return fd;
}

}  // namespace

int open_safer(char const *file, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    // A mode_t argument is promoted to int when passed through "...".
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return openat_safer(AT_FDCWD, file, flags, mode);
}

int openat_safer(int dir_fd, char const *file, int flags, mode_t mode) {
  return fd_safer(openat(dir_fd, file, flags, mode), flags);
}
