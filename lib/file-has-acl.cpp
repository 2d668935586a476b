// Whether a file's access list says more than its permission bits, and
// whether a directory passes a list on.
#include "file-has-acl.h"

#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>

int fd_has_extended_acl(int fd) {
  // The kernel keeps a list only when it says more than the mode, but a
  // list of just the three mode entries can still be stored; count them.
  ssize_t size = fgetxattr(fd, "system.posix_acl_access", nullptr, 0);
  if (size < 0) {
    return errno == ENODATA || errno == EOPNOTSUPP ? 0 : -1;
  }
  ssize_t n_entries = (size - static_cast<ssize_t>(sizeof(posix_acl_xattr_header))) /
                      static_cast<ssize_t>(sizeof(posix_acl_xattr_entry));
  return 3 < n_entries ? 1 : 0;
}

int dir_has_default_acl(int dir_fd) {
  if (dir_fd < 0) {
    errno = EBADF;
    return -1;
  }
  // An O_PATH descriptor takes no attribute calls of its own; its entry
  // under /proc leads to the very directory it holds, not to whatever has
  // its name now.
  char fd_name[sizeof "/proc/self/fd/" + 3 * sizeof dir_fd];
  snprintf(fd_name, sizeof fd_name, "/proc/self/fd/%d", dir_fd);
  if (getxattr(fd_name, "system.posix_acl_default", nullptr, 0) >= 0) {
    return 1;
  }
  return errno == ENODATA || errno == EOPNOTSUPP ? 0 : -1;
}
