// Finishing a placed file through its descriptor: strip, times, owner, group, mode and --sync.
#include "finish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basename.h"
#include "copy.h"
#include "dirname.h"
#include "error.h"
#include "file-set.h"
#include "filenamecat.h"
#include "flush.h"
#include "i18n.h"
#include "open-safer.h"
#include "pinned-name.h"
#include "publish.h"
#include "quotearg.h"
#include "same.h"
#include "set-acl.h"
#include "settings.h"
#include "utimens.h"

namespace {

// Without security-context support there is no default context to apply.
void setdefaultfilecon(char const *) {
  if (!selinux_enabled)
    return;
}

// The strip program as this process finds it from its working directory,
// which is where the program started: an absolute name, or null with
// *LOOKUP_ERRNO saying why there is none. The strip program runs in the
// copy's private directory, beside files of whoever owns the destination's
// directory: a relative name, or a relative directory in PATH, looked up
// from there could start a program of theirs, so the child is only ever
// given the absolute name found here, once, and looks nothing up itself.
char const *strip_program_path(int *lookup_errno) {
  static std::string resolved;
  static int resolved_errno = -1;  // -1 until the lookup is done
  if (resolved_errno < 0) {
    resolved_errno = 0;
    std::string cwd;
    int cwd_errno = 0;
    if (char *dir = getcwd(nullptr, 0)) {
      cwd = dir;
      free(dir);
    } else {
      cwd_errno = errno;
    }
    // NAME from the starting directory, or false when that cannot be named.
    auto absolute = [&](std::string const &name) {
      if (name[0] == '/') {
        resolved = name;
      } else if (cwd.empty()) {
        resolved_errno = cwd_errno;
        return false;
      } else {
        resolved = cwd + "/" + name;
      }
      return true;
    };
    if (strchr(strip_program, '/') != nullptr) {
      absolute(strip_program);
    } else {
      char const *path = getenv("PATH");
      std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
      bool found = false;
      bool denied = false;
      for (size_t start = 0; !found;) {
        size_t end = dirs.find(':', start);
        std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + strip_program;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
          if (access(candidate.c_str(), X_OK) == 0) {
            found = true;
            if (!absolute(candidate)) {
              break;
            }
          } else {
            denied = true;
          }
        }
        if (end == std::string::npos) {
          break;
        }
        start = end + 1;
      }
      if (!found) {
        resolved_errno = denied ? EACCES : ENOENT;
      }
    }
  }
  *lookup_errno = resolved_errno;
  return resolved_errno == 0 ? resolved.c_str() : nullptr;
}

void report_replaced(char const *name) {
  error(0, 0, _("%s was replaced while it was being placed"), quote(name));
}

}  // namespace

bool change_attributes(int desc, char const *name) {
  bool ok = false;
  // Ownership first: changing the owner may clear set-ID bits, which the
  // mode then sets.
  if ((applied_owner_id != static_cast<uid_t>(-1) || applied_group_id != static_cast<gid_t>(-1)) &&
      fchown(desc, applied_owner_id, applied_group_id) != 0) {
    error(0, errno, _("cannot change ownership of %s"), quote(name));
  } else if (fchmod(desc, mode) != 0) {
    error(0, errno, _("cannot change permissions of %s"), quote(name));
  } else {
    ok = true;
  }
  if (use_default_selinux_context)
    setdefaultfilecon(name);
  return ok;
}

// Give the placed file open on DESC (named DEST in messages) the source's
// access and modification times from SRC_SB.
bool change_timestamps(struct stat const *src_sb, int desc, char const *dest) {
  struct timespec const timespec[2] = {src_sb->st_atim, src_sb->st_mtim};
  if (fdutimens(desc, nullptr, timespec) != 0) {
    error(0, errno, _("cannot set time stamps for %s"), quote(dest));
    return false;
  }
  return true;
}

bool strip(int dir_fd, char const *name) {
  // A name that begins with "-" must reach the strip program as a file, not
  // as one of its options.
  char *safe_name = nullptr;
  if (name[0] == '-')
    safe_name = file_name_concat(".", name, nullptr);
  char const *strip_arg = safe_name != nullptr ? safe_name : name;
  int lookup_errno;
  char const *program = strip_program_path(&lookup_errno);

  // The child inherits the stdio buffers: pending progress lines must go out
  // now, or a child that fails to start would print them a second time.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == -1) {
    error(0, errno, _("fork system call failed"));
    free(safe_name);
    return false;
  }
  if (pid == 0) {
    char *const argv[] = {const_cast<char *>(strip_program), const_cast<char *>(strip_arg),
                          nullptr};
    // The program works with the file-creation mask its caller chose, not
    // the 0 this program places files with.
    umask(caller_umask);
    int run_errno = lookup_errno;
    if (program != nullptr) {
      // An absolute name: nothing is searched for from the private
      // directory, and a script without "#!" still runs as one.
      if (fchdir(dir_fd) == 0)
        execvp(program, argv);
      run_errno = errno;
    }
    error(EXIT_FAILURE, run_errno, _("cannot run %s"), strip_program);
  }
  free(safe_name);

  int status;
  if (waitpid(pid, &status, 0) < 0) {
    error(0, errno, _("waiting for strip"));
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error(0, 0, _("strip process terminated abnormally"));
    return false;
  }
  return true;
}

bool strip_placed_file(struct pinned_name const *dst, placed_copy *copy, cp_options const *x) {
  char const *to = dst->name;
  int dir_fd = copy->private_dir_fd;
  char const *name = copy->temp_name;
  int placed_desc = copy->desc;
  copy->desc = -1;
  // COPY->sb is the placed file's status, taken when it was made.
  struct stat const placed_sb = copy->sb;
  struct stat name_sb;
  bool still_placed =
      fstatat(dir_fd, name, &name_sb, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(name_sb, placed_sb);
  if (close(placed_desc) != 0) {
    error(0, errno, _("failed to close %s"), quote(to));
    return false;
  }
  if (!still_placed) {
    report_replaced(to);
    return false;
  }

  // A failed strip leaves nothing: the private directory goes, with the
  // copy if the program left it and whatever else it made there.
  if (!strip(dir_fd, name))
    return false;
  // The program could have opened its working directory to others, who
  // could then have put a file of this user's there in place of the copy.
  if (!private_dir_still_private(copy)) {
    report_replaced(to);
    return false;
  }

  int stripped_desc =
      openat_safer(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat sb;
  if (stripped_desc < 0 || fstat(stripped_desc, &sb) != 0 || !S_ISREG(sb.st_mode) ||
      sb.st_uid != geteuid() || sb.st_nlink != 1 || sb.st_dev != placed_sb.st_dev) {
    if (0 <= stripped_desc)
      close(stripped_desc);
    report_replaced(to);
    return false;
  }
  // The program's new file took whatever access entries its directory hands
  // on; it is private until it is finished, like any copy.
  if (set_acl(to, stripped_desc, x->mode) != 0) {
    close(stripped_desc);
    return false;
  }
  copy->desc = stripped_desc;
  copy->sb = sb;
  return true;
}

bool sync_placed_file(int desc, char const *name) {
  if (!sync_files || flush_file(desc) == 0)
    return true;
  error(0, errno, _("error syncing %s"), quote(name));
  return false;
}

bool sync_placed_name(struct pinned_name const *dst) {
  if (!sync_files || flush_directory(dst->dir_fd, ".") == 0)
    return true;
  char *dir = dir_name(dst->name);
  error(0, errno, _("error syncing %s"), quote(dir));
  free(dir);
  return false;
}
