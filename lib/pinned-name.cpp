// A file name pinned to the directory that held it: that directory's descriptor and the last
// component.
#include "pinned-name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "basename.h"
#include "dirname.h"
#include "file-has-acl.h"
#include "open-safer.h"

namespace {

// Open DIR into P, whose other fields are set already.
int open_pinned_dir(struct pinned_name *p, char const *dir) {
  // Above the standard streams' numbers, so that no child is handed it as one.
  p->dir_fd = openat_safer(AT_FDCWD, dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  p->dir_errno = p->dir_fd < 0 ? errno : 0;
  return p->dir_fd < 0 ? -1 : 0;
}

// Start P's directory afresh: nothing known of it, and a new serial.
void clear_dir_status(struct pinned_name *p) {
  static unsigned long last_serial = 0;
  p->serial = ++last_serial;
  p->dir_errno = 0;
  p->dir_known = false;
  p->dir_mode = 0;
  p->dir_gid = static_cast<gid_t>(-1);
  p->dir_acl_known = false;
  p->dir_acl_passed_on = false;
}

// Start P afresh for NAME: its last component, and nothing known of its
// directory.
void start_pin(struct pinned_name *p, char const *name) {
  p->name = name;
  p->base = last_component(name);
  // Only "/" and other names made of slashes end in an empty component.
  if (*p->base == '\0') {
    p->base = ".";
  }
  clear_dir_status(p);
}

}  // namespace

int pin_name(struct pinned_name *p, char const *name) {
  start_pin(p, name);
  char *dir = mdir_name(name);
  if (dir == nullptr) {
    p->dir_fd = -1;
    p->dir_errno = ENOMEM;
    errno = ENOMEM;
    return -1;
  }
  int result = open_pinned_dir(p, dir);
  free(dir);
  errno = p->dir_errno;
  return result;
}

void pin_name_at(struct pinned_name *p, int dir_fd, char const *name) {
  start_pin(p, name);
  p->dir_fd = dir_fd;
}

int pin_directory(struct pinned_name *p, char const *dir) {
  p->name = nullptr;
  p->base = nullptr;
  clear_dir_status(p);
  return open_pinned_dir(p, dir);
}

int pinned_dir_status(struct pinned_name *p) {
  if (p->dir_known) {
    return 0;
  }
  struct stat st;
  if (p->dir_fd < 0) {
    errno = p->dir_errno;
    return -1;
  }
  if (fstat(p->dir_fd, &st) != 0) {
    return -1;
  }
  p->dir_mode = st.st_mode;
  p->dir_gid = st.st_gid;
  // Set only after fstat succeeds, so a failed read is tried again on the next call.
  p->dir_known = true;
  return 0;
}

bool pinned_dir_may_pass_on_acl(struct pinned_name const *p) {
  if (!p->dir_acl_known) {
    // Only the directory's owner (or a privileged process) can give it a
    // default list during the run, and a file made afterwards would keep
    // the inherited entries past its mode's group bits: the owner of the
    // directory decides what lies in it anyway, since it may replace any
    // name there.
    p->dir_acl_passed_on = p->dir_fd < 0 || dir_has_default_acl(p->dir_fd) != 0;
    p->dir_acl_known = true;
  }
  return p->dir_acl_passed_on;
}

void unpin_name(struct pinned_name *p) {
  if (0 <= p->dir_fd) {
    close(p->dir_fd);
  }
  // A repeated call then closes nothing, even if the descriptor number has been reused.
  p->dir_fd = -1;
}

int pinned_stat(struct pinned_name const *p, struct stat *st, int flags) {
  if (p->dir_fd < 0) {
    errno = p->dir_errno;
    return -1;
  }
  return fstatat(p->dir_fd, p->base, st, flags);
}
