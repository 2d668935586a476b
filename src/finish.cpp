#include "finish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "basename.h"
#include "copy.h"
#include "error.h"
#include "file-set.h"
#include "filenamecat.h"
#include "flush.h"
#include "i18n.h"
#include "open-safer.h"
#include "quotearg.h"
#include "settings.h"
#include "utimens.h"

namespace {

// Without security-context support there is no default context to apply.
void setdefaultfilecon(char const *) {
  if (!selinux_enabled)
    return;
}

// Whether NAME, not following a final link, is the file with status SB.
bool name_leads_to(char const *name, struct stat const *sb) {
  struct stat name_sb;
  return lstat(name, &name_sb) == 0 && name_sb.st_ino == sb->st_ino && name_sb.st_dev == sb->st_dev;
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

bool strip(char const *name) {
  // A name that begins with "-" must reach the strip program as a file, not
  // as one of its options.
  char *safe_name = nullptr;
  if (name[0] == '-')
    safe_name = file_name_concat(".", name, nullptr);
  char const *strip_arg = safe_name != nullptr ? safe_name : name;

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
    execlp(strip_program, strip_program, strip_arg, static_cast<char *>(nullptr));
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

bool strip_placed_file(char const *to, char const *copy_name, placed_copy *copy,
                       cp_options const *x) {
  int placed_desc = copy->desc;
  copy->desc = -1;
  struct stat placed_sb;
  bool still_placed = fstat(placed_desc, &placed_sb) == 0 && name_leads_to(copy_name, &placed_sb);
  if (close(placed_desc) != 0) {
    error(0, errno, _("failed to close %s"), quote(to));
    return false;
  }
  if (!still_placed) {
    report_replaced(to);
    return false;
  }

  if (!strip(copy_name)) {
    if (unlink(copy_name) != 0)
      error(EXIT_FAILURE, errno, _("cannot unlink %s"), to);
    return false;
  }

  int stripped_desc =
      open_safer(copy_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat sb;
  if (stripped_desc < 0 || fstat(stripped_desc, &sb) != 0 || !S_ISREG(sb.st_mode) ||
      sb.st_uid != geteuid() || sb.st_nlink != 1 || sb.st_dev != placed_sb.st_dev) {
    if (0 <= stripped_desc)
      close(stripped_desc);
    report_replaced(to);
    return false;
  }
  if (!copy->atomic)
    record_replacement(x->dest_info, last_component(to), &placed_sb, &sb);
  copy->desc = stripped_desc;
  return true;
}

bool sync_placed_file(int desc, char const *name) {
  if (!sync_files || flush_file(desc) == 0)
    return true;
  error(0, errno, _("error syncing %s"), quote(name));
  return false;
}

// With --sync, flush the directory that holds NAME, so that the name stays.
bool sync_placed_name(char const *name) {
  if (!sync_files)
    return true;
  char *dir;
  bool ok = flush_parent(start_dir_fd, name, &dir) == 0;
  if (!ok)
    error(0, errno, _("error syncing %s"), quote(dir != nullptr ? dir : name));
  free(dir);
  return ok;
}
