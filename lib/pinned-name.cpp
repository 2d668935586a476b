#include "pinned-name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "basename.h"
#include "dirname.h"

namespace {

// The descriptor of the directory DIR, on a number above the standard
// streams, so that no child is handed it as one of them.
int open_directory(char const *dir) {
  int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (0 <= fd && fd <= STDERR_FILENO) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    fd = moved;
  }
  return fd;
}

}  // namespace

int pin_name(struct pinned_name *p, char const *name) {
  p->name = name;
  p->base = last_component(name);
  // Only "/" and other names made of slashes end in an empty component.
  if (*p->base == '\0') {
    p->base = ".";
  }
  p->dir_errno = 0;
  char *dir = mdir_name(name);
  if (dir == nullptr) {
    p->dir_fd = -1;
    p->dir_errno = ENOMEM;
    errno = ENOMEM;
    return -1;
  }
  p->dir_fd = open_directory(dir);
  int saved_errno = errno;
  free(dir);
  if (p->dir_fd < 0) {
    p->dir_errno = saved_errno;
    errno = saved_errno;
    return -1;
  }
  return 0;
}

void unpin_name(struct pinned_name *p) {
  if (0 <= p->dir_fd) {
    close(p->dir_fd);
  }
  p->dir_fd = -1;
}

int pinned_stat(struct pinned_name const *p, struct stat *st, int flags) {
  if (p->dir_fd < 0) {
    errno = p->dir_errno;
    return -1;
  }
  return fstatat(p->dir_fd, p->base, st, flags);
}
