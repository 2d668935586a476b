// A directory's final owner, group and mode, through its descriptor where there is one.
#include "dirchownmod.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int dirchownmod(int fd, char const *dir, mode_t mkdir_mode, uid_t owner, gid_t group, mode_t mode,
                mode_t mode_bits) {
  struct stat st;
  int result = 0 <= fd ? fstat(fd, &st) : stat(dir, &st);

  if (result == 0) {
    mode_t dir_mode = st.st_mode;

    if (!S_ISDIR(dir_mode)) {
      errno = ENOTDIR;
      result = -1;
    } else if (0 <= fd && mkdir_mode != static_cast<mode_t>(-1) &&
               (st.st_uid != geteuid() || (dir_mode & 07777 & ~S_ISGID & ~mkdir_mode) != 0)) {
      // Not the directory just made (a set-group-ID bit may come from its
      // parent): whoever can write to the parent put another one under the
      // name between the creation and the open.
      errno = EEXIST;
      result = -1;
    } else {
      // Set-ID bits that a change of owner may have cleared behind our back.
      mode_t indeterminate = 0;

      if ((owner != static_cast<uid_t>(-1) && owner != st.st_uid) ||
          (group != static_cast<gid_t>(-1) && group != st.st_gid)) {
        if (0 <= fd) {
          result = fchown(fd, owner, group);
        } else if (mkdir_mode != static_cast<mode_t>(-1)) {
          result = lchown(dir, owner, group);
        } else {
          result = chown(dir, owner, group);
        }
        if (result == 0 && (dir_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) {
          indeterminate = S_ISUID | S_ISGID;
        }
      }

      if (result == 0 && ((((dir_mode ^ mode) & 07777) | indeterminate) & mode_bits)) {
        mode_t chmod_mode = mode | (dir_mode & 07777 & ~mode_bits);
        result = 0 <= fd ? fchmod(fd, chmod_mode) : chmod(dir, chmod_mode);
      }
    }
  }

  if (0 <= fd) {
    if (result == 0) {
      result = close(fd);
    } else {
      int saved_errno = errno;
      close(fd);
      errno = saved_errno;
    }
  }
  return result;
}
