// Making a directory with its missing ancestors, ending with the owner, group and mode asked for.
#include "mkdir-p.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "dirchownmod.h"
#include "error.h"
#include "i18n.h"
#include "mkancesdirs.h"
#include "pinned-name.h"
#include "quotearg.h"

namespace {

// The mode a new final directory is made with. Until the owner and the
// special bits are right, nobody else may get into it: with a new owner
// pending, only its creator can use it; with special bits pending, nobody
// else can write to it.
// Whether neither an owner nor a group is to be given.
bool keeps_owner(uid_t owner, gid_t group) {
  return owner == static_cast<uid_t>(-1) && group == static_cast<gid_t>(-1);
}

// Whether no set-ID bit is to be set or cleared and no sticky bit set.
bool keeps_special_mode_bits(mode_t mode, mode_t mode_bits) {
  return !((mode_bits & (S_ISUID | S_ISGID)) | (mode & S_ISVTX));
}

mode_t restricted_mode(mode_t mode, mode_t mode_bits, uid_t owner, gid_t group) {
  if (!keeps_owner(owner, group)) {
    return mode & ~(S_IRWXG | S_IRWXO);
  }
  if (!keeps_special_mode_bits(mode, mode_bits)) {
    return mode & ~(S_IWGRP | S_IWOTH);
  }
  return mode;
}

}  // namespace

int make_dir_directly(char const *dir, struct savewd *wd, void *options, mode_t mode,
                      void (*announce)(char const *, void *), mode_t mode_bits, uid_t owner,
                      gid_t group) {
  if (dir[0] != '/' && savewd_errno(wd) != 0) {
    return 0;
  }
  // The directory is made and then opened relative to its parent, so the
  // directory finished is the one made, wherever the parent's name leads
  // meanwhile.
  pinned_name parent;
  if (pin_name(&parent, dir) != 0) {
    return 0;
  }
  mode_t mkdir_mode = restricted_mode(mode, mode_bits, owner, group);
  if (mkdirat(parent.dir_fd, parent.base, mkdir_mode) != 0) {
    unpin_name(&parent);
    return 0;
  }
  announce(dir, options);
  bool keep_owner = keeps_owner(owner, group);
  if (keep_owner && keeps_special_mode_bits(mode, mode_bits) &&
      (mode & mode_bits & (S_IRWXU | S_IRWXG | S_IRWXO)) == 0) {
    unpin_name(&parent);
    return 1;
  }
  int fd = openat(parent.dir_fd, parent.base,
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  int open_errno = errno;
  unpin_name(&parent);
  int result = -1;
  if (fd < 0) {
    errno = open_errno;
  } else {
    result = dirchownmod(fd, dir, mkdir_mode, owner, group, mode, mode_bits);
  }
  if (result == 0) {
    return 1;
  }
  error(0, errno,
        keep_owner ? _("cannot change permissions of %s")
                   : _("cannot change owner and permissions of %s"),
        quote(dir));
  return -1;
}

bool make_dir_parents(char *dir, struct savewd *wd,
                      int (*make_ancestor)(char const *, char const *, void *), void *options,
                      mode_t mode, void (*announce)(char const *, void *), mode_t mode_bits,
                      uid_t owner, gid_t group, bool preserve_existing) {
  // A relative name means nothing once the starting directory is lost.
  int mkdir_errno = dir[0] == '/' ? 0 : savewd_errno(wd);

  if (mkdir_errno == 0) {
    ptrdiff_t prefix_len = 0;
    int chdir_options = SAVEWD_CHDIR_SKIP_CHDIR;

    if (make_ancestor) {
      prefix_len = mkancesdirs(dir, wd, make_ancestor, options);
      if (prefix_len < 0) {
        if (prefix_len < -1) {
          return true;
        }
        mkdir_errno = errno;
      }
    }

    if (0 <= prefix_len) {
      char const *last = dir + prefix_len;
      bool keep_owner = keeps_owner(owner, group);
      bool keep_special_mode_bits = keeps_special_mode_bits(mode, mode_bits);
      mode_t mkdir_mode = restricted_mode(mode, mode_bits, owner, group);

      if (mkdir(last, mkdir_mode) == 0) {
        bool umask_must_be_ok = (mode & mode_bits & (S_IRWXU | S_IRWXG | S_IRWXO)) == 0;
        announce(dir, options);
        preserve_existing = keep_owner && keep_special_mode_bits && umask_must_be_ok;
        chdir_options |= SAVEWD_CHDIR_NOFOLLOW;
        if (mode & S_IRUSR) {
          chdir_options |= SAVEWD_CHDIR_READABLE;
        }
      } else {
        mkdir_errno = errno;
        mkdir_mode = static_cast<mode_t>(-1);
      }

      if (preserve_existing) {
        if (mkdir_errno == 0) {
          return true;
        }
        struct stat st;
        if (mkdir_errno != ENOENT && make_ancestor && stat(last, &st) == 0 && S_ISDIR(st.st_mode)) {
          return true;
        }
      } else {
        int open_result[2];
        int chdir_result = savewd_chdir(wd, last, chdir_options, open_result);
        if (chdir_result < -1) {
          return true;
        }
        char const *subdir = chdir_result == 0 ? "." : last;
        if (dirchownmod(open_result[0], subdir, mkdir_mode, owner, group, mode, mode_bits) == 0) {
          return true;
        }
        int chownmod_errno = errno;
        // A directory that could not be created and is not there either is
        // reported by the creation's own error, not by the missing name.
        bool nothing_there = mkdir_errno != 0 && chownmod_errno == ENOENT;
        if (mkdir_errno == 0 || (mkdir_errno != ENOENT && make_ancestor &&
                                 chownmod_errno != ENOTDIR && !nothing_there)) {
          error(0, chownmod_errno,
                keep_owner ? _("cannot change permissions of %s")
                           : _("cannot change owner and permissions of %s"),
                quote(dir));
          return false;
        }
      }
    }
  }

  error(0, mkdir_errno, _("cannot create directory %s"), quote(dir));
  return false;
}
