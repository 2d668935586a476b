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
// which is where the program started: an absolute name, or the text as it
// was given when nothing is found (running it then reports why). The strip
// program itself runs in the copy's private directory, so a relative name,
// or a relative directory in PATH, must not be looked up from there.
char const *strip_program_path() {
  static std::string resolved;
  static bool known;
  if (known)
    return resolved.c_str();
  known = true;
  resolved = strip_program;
  std::string cwd;
  if (char *dir = getcwd(nullptr, 0)) {
    cwd = dir;
    free(dir);
  }
  auto absolute = [&cwd](std::string const &name) {
    return name[0] == '/' || cwd.empty() ? name : cwd + "/" + name;
  };
  if (strchr(strip_program, '/') != nullptr) {
    resolved = absolute(strip_program);
    return resolved.c_str();
  }
  char const *path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + strip_program;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      resolved = absolute(candidate);
      break;
    }
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return resolved.c_str();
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
  char const *program = strip_program_path();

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
    if (fchdir(dir_fd) == 0)
      execvp(program, argv);
    error(EXIT_FAILURE, errno, _("cannot run %s"), strip_program);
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

  if (!strip(dir_fd, name)) {
    if (unlinkat(dir_fd, name, 0) != 0)
      error(EXIT_FAILURE, errno, _("cannot unlink %s"), to);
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
