// Whether a file's access list says more than its permission bits.
#include "file-has-acl.h"

#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>

#include <cerrno>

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
