// The compare mode (-C): whether the destination already is what placing the source would make.
#include "compare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "copy.h"
#include "file-has-acl.h"
#include "full-read.h"
#include "modechange.h"
#include "pinned-name.h"
#include "safe-read.h"
#include "same.h"
#include "settings.h"
#include "xmalloc.h"

namespace {

// Blocks of the content comparison: large enough that a big file costs few
// reads; a small one is read no further than its end either way.
enum { CMP_BLOCK_SIZE = 512 * 1024 };

// Read from FD into BUF, which has room for CAPACITY bytes, until it holds at
// least WANTED bytes, the data ends or a read fails. Each read asks for all
// the room left, so a file with more data than WANTED shows it: the count can
// exceed WANTED. Returns the count read.
size_t read_at_least(int fd, char *buf, size_t wanted, size_t capacity) {
  size_t total = 0;
  while (total < wanted) {
    ssize_t n_read = safe_read(fd, buf + total, capacity - total);
    if (n_read <= 0)
      break;
    total += static_cast<size_t>(n_read);
  }
  return total;
}

// The real user and group ids, asked once: they do not change while the
// program runs. An id the system reports as -1 together with an error
// matches no file.
struct real_ids {
  bool known;
  uid_t uid;
  bool uid_failed;
  gid_t gid;
  bool gid_failed;
};

real_ids const &get_real_ids(void) {
  static real_ids ids;
  if (!ids.known) {
    errno = 0;
    ids.uid = getuid();
    ids.uid_failed = ids.uid == static_cast<uid_t>(-1) && errno != 0;
    errno = 0;
    ids.gid = getgid();
    ids.gid_failed = ids.gid == static_cast<gid_t>(-1) && errno != 0;
    ids.known = true;
  }
  return ids;
}

}  // namespace

bool extra_mode(mode_t input) {
  mode_t const mask = S_IFMT | S_IRWXU | S_IRWXG | S_IRWXO;
  return (input & ~mask) != 0;
}

bool have_same_content(int a_fd, int b_fd) {
  // One buffer for the run, the source's block in its first half: allocated at
  // the first comparison, so a run that compares nothing never pays for it,
  // and started on a page, which the kernel fills markedly faster.
  static char *buffer;
  if (buffer == nullptr) {
    size_t const page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char *allocated = static_cast<char *>(xmalloc(2 * CMP_BLOCK_SIZE + page));
    buffer = allocated + (page - reinterpret_cast<uintptr_t>(allocated) % page) % page;
  }
  char *const a_buff = buffer;
  char *const b_buff = buffer + CMP_BLOCK_SIZE;

  for (;;) {
    size_t size = full_read(a_fd, a_buff, CMP_BLOCK_SIZE);
    // A short read ends with errno 0 at the end of the file; anything else is
    // a source that could not be read, which must not pass for a match.
    if (size < CMP_BLOCK_SIZE && errno != 0)
      return false;
    if (size == 0)
      return true;
    if (read_at_least(b_fd, b_buff, size, CMP_BLOCK_SIZE) != size)
      return false;
    if (memcmp(a_buff, b_buff, size) != 0)
      return false;
    // The source has ended; the sizes agree, so the destination has too.
    if (size < CMP_BLOCK_SIZE)
      return true;
  }
}

bool need_copy(char const *src_name, struct pinned_name *dst, cp_options const *, int *dest_desc) {
  *dest_desc = -1;
  if (extra_mode(mode))
    return true;

  struct stat src_sb, dest_sb;
  if (lstat(src_name, &src_sb) != 0)
    return true;
  if (pinned_stat(dst, &dest_sb, AT_SYMLINK_NOFOLLOW) != 0)
    return true;

  if (!S_ISREG(src_sb.st_mode) || !S_ISREG(dest_sb.st_mode) || extra_mode(src_sb.st_mode) ||
      extra_mode(dest_sb.st_mode))
    return true;

  if (src_sb.st_size != dest_sb.st_size || (dest_sb.st_mode & CHMOD_MODE_BITS) != mode)
    return true;

  real_ids const &ids = get_real_ids();
  if (applied_owner_id == static_cast<uid_t>(-1)) {
    if (ids.uid_failed || dest_sb.st_uid != ids.uid)
      return true;
  } else if (dest_sb.st_uid != applied_owner_id) {
    return true;
  }

  if (applied_group_id == static_cast<gid_t>(-1)) {
    // A new copy in a set-group-ID directory takes the directory's group.
    if (pinned_dir_status(dst) != 0)
      return true;
    if (dst->dir_mode & S_ISGID) {
      if (dest_sb.st_gid != dst->dir_gid)
        return true;
    } else if (ids.gid_failed || dest_sb.st_gid != ids.gid) {
      return true;
    }
  } else if (dest_sb.st_gid != applied_group_id) {
    return true;
  }

  // Security contexts would be compared here; they are never enabled.

  int src_fd = open(src_name, O_RDONLY | O_CLOEXEC);
  if (src_fd < 0)
    return true;
  // The destination is opened without following a link and must be the file
  // examined above: it is the one the finishing steps then change.
  int dest_fd =
      openat(dst->dir_fd, dst->base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (dest_fd < 0) {
    close(src_fd);
    return true;
  }
  struct stat dest_open_sb;
  // Access entries beyond the mode grant what a copy would take away.
  bool content_match = fstat(dest_fd, &dest_open_sb) == 0 && same_inode(dest_open_sb, dest_sb) &&
                       fd_has_extended_acl(dest_fd) == 0 && have_same_content(src_fd, dest_fd);
  close(src_fd);
  if (!content_match) {
    close(dest_fd);
    return true;
  }
  *dest_desc = dest_fd;
  return false;
}
