// The engine's backups: finding a backup name, moving the old destination to it, the un-backup.
#include "copy-backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basename.h"
#include "copy.h"
#include "error.h"
#include "i18n.h"
#include "publish.h"
#include "quotearg.h"
#include "rename-noreplace.h"
#include "same.h"

namespace {

// Whether moving the destination to BACKUP_NAME (in the directory DST_DIR)
// would take away the source: the same spelling, another spelling of the
// same directory entry, or the entry that SRC_NAME (status SRC_SB, links
// followed) leads to through symbolic links. Another hard link of the source
// may be replaced: the source keeps its name and data.
bool backup_would_destroy_source(int dst_dir, char const *backup_name, char const *src_name,
                                 struct stat const *src_sb) {
  char const *backup_base = last_component(backup_name);
  if (strcmp(backup_name, src_name) == 0 || same_name_at(src_name, dst_dir, backup_base)) {
    return true;
  }
  struct stat src_lsb;
  if (lstat(src_name, &src_lsb) != 0 || !S_ISLNK(src_lsb.st_mode)) {
    return false;
  }
  std::unique_ptr<char, free_deleter> resolved(realpath(src_name, nullptr));
  if (resolved) {
    return same_name_at(resolved.get(), dst_dir, backup_base);
  }
  // Without the link's resolution, any entry of the source's file counts.
  struct stat backup_sb;
  return fstatat(dst_dir, backup_base, &backup_sb, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_inode(backup_sb, *src_sb);
}

// How often a numbered backup looks again for a free number when another
// process takes the one it found; past that the backup fails. In a
// directory this run cannot read, numbers are tried one by one upward from
// the first taken one, up to the second limit.
constexpr int backup_name_attempts = 16;
constexpr int backup_name_probes = 10000;

}  // namespace

bool find_safe_backup_name(struct pinned_name const *dst, char const *src_name,
                           struct stat const *src_sb, struct cp_options const *x,
                           std::unique_ptr<char, free_deleter> *backup_name,
                           enum backup_name_kind *kind) {
  backup_name->reset(find_backup_file_name_at(dst->dir_fd, dst->name, x->backup_type, kind));
  if (backup_would_destroy_source(dst->dir_fd, backup_name->get(), src_name, src_sb)) {
    error(0, 0,
          x->move_mode ? _("backing up %s would destroy source;  %s not moved")
                       : _("backing up %s would destroy source;  %s not copied"),
          quote_n(0, dst->name), quote_n(1, src_name));
    return false;
  }
  return true;
}

bool make_backup_file(struct pinned_name const *dst, int from_dir, char const *from,
                      char const *src_name, struct stat const *src_sb, struct cp_options const *x,
                      std::unique_ptr<char, free_deleter> *backup_name, enum backup_name_kind kind,
                      std::unique_ptr<char, free_deleter> *dst_backup, bool as_link) {
  int dir = dst->dir_fd;
  int looks = 1;
  for (int probes = 1;; probes++) {
    char const *backup_base = last_component(backup_name->get());
    int result;
    if (strcmp(backup_name->get(), dst->name) == 0) {
      errno = EEXIST;
      result = -1;
    } else if (as_link) {
      result = linkat(from_dir, from, dir, backup_base, 0);
    } else if (kind == BACKUP_NAME_SIMPLE) {
      // A simple backup replaces the previous one of the same file.
      result = renameat_replace(from_dir, from, dir, backup_base);
    } else {
      result = renameat_noreplace(from_dir, from, dir, backup_base);
    }
    if (result == 0) {
      note_backup_name_at(dir, backup_base);
      *dst_backup = std::move(*backup_name);
      return true;
    }
    int rename_errno = errno;
    if (rename_errno == ENOENT) {
      return true;
    }
    if (rename_errno == EEXIST && kind == BACKUP_NAME_NUMBERED) {
      bool probing = backup_name_taken_at(dir, backup_base);
      if (probing ? probes < backup_name_probes : looks++ < backup_name_attempts) {
        if (!find_safe_backup_name(dst, src_name, src_sb, x, backup_name, &kind)) {
          return false;
        }
        continue;
      }
    }
    error(0, rename_errno, _("cannot backup %s"), quote(dst->name));
    return false;
  }
}

void undo_backup(struct pinned_name const *dst, char const *dst_backup,
                 struct stat const *failed_copy, struct cp_options const *x) {
  int dir = dst->dir_fd;
  if (failed_copy) {
    // Only the run's own failed copy gives way to the backup. What holds the
    // name is first moved out of it in one step and looked at there: a file
    // that another run puts under the name after a look by name would
    // otherwise be the one removed.
    char *hidden = nullptr;
    if (move_aside(dir, dst->base, &hidden) == 0) {
      std::unique_ptr<char, free_deleter> aside(hidden);
      struct stat moved;
      if (fstatat(dir, aside.get(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
          same_inode(moved, *failed_copy)) {
        unlinkat(dir, aside.get(), 0);
      } else if (renameat_noreplace(dir, aside.get(), dir, dst->base) != 0) {
        // The name was taken once more meanwhile: the other run's file stays
        // under the hidden name, and so does the backup under its own.
        error(0, errno, _("cannot un-backup %s"), quote(dst->name));
        return;
      }
    }
  }
  if (renameat_noreplace(dir, last_component(dst_backup), dir, dst->base) != 0) {
    error(0, errno, _("cannot un-backup %s"), quote(dst->name));
    return;
  }
  // The backup's name is free again.
  forget_backup_versions_at(dir);
  if (x->verbose) {
    printf(_("%s -> %s (unbackup)\n"), quote_n(0, dst_backup), quote_n(1, dst->name));
  }
}
