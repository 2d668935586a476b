// Taking the set-ID bits off a file with other links before one name goes.
#include "set-id-links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "same.h"

namespace {

mode_t const SET_ID_BITS = S_ISUID | S_ISGID;

// Give the file open on the path-only descriptor FD (status ST) MODE. A
// path-only descriptor cannot change a mode itself; its entry under /proc
// reaches exactly the file it holds. Without /proc, the file is opened for
// reading, again without following a link, and must be the one examined.
int change_mode(int fd, int dir_fd, char const *base, struct stat const *st, mode_t mode) {
  std::string proc_name = "/proc/self/fd/" + std::to_string(fd);
  if (chmod(proc_name.c_str(), mode) == 0) {
    return 0;
  }
  if (errno != ENOENT) {
    return -1;
  }
  int read_fd = openat(dir_fd, base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (read_fd < 0) {
    return -1;
  }
  struct stat read_st;
  int result = -1;
  if (fstat(read_fd, &read_st) == 0) {
    if (same_inode(*st, read_st)) {
      result = fchmod(read_fd, mode);
    } else {
      errno = ESTALE;
    }
  }
  int saved_errno = errno;
  close(read_fd);
  errno = saved_errno;
  return result;
}

}  // namespace

int drop_set_id_of_linked_at(int dir_fd, char const *base) {
  int fd = openat(dir_fd, base, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT ? 0 : -1;
  }
  struct stat st;
  int result = fstat(fd, &st);
  if (result == 0 && S_ISREG(st.st_mode) && (st.st_mode & SET_ID_BITS) != 0 && 1 < st.st_nlink) {
    result = change_mode(fd, dir_fd, base, &st, st.st_mode & 07777 & ~SET_ID_BITS);
  }
  int saved_errno = errno;
  close(fd);
  errno = saved_errno;
  return result;
}

void drop_set_id_before_removal(int dir_fd, char const *base, struct stat const *examined) {
  if ((examined->st_mode & SET_ID_BITS) != 0) {
    drop_set_id_of_linked_at(dir_fd, base);
  }
}
