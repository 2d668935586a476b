#include "copy-backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "copy.h"
#include "error.h"
#include "i18n.h"
#include "quotearg.h"
#include "rename-noreplace.h"
#include "same.h"

namespace {

// Whether renaming the destination to BACKUP_NAME would take away the source:
// the same spelling, another spelling of the same directory entry, or the
// entry that SRC_NAME (status SRC_SB, links followed) leads to through
// symbolic links. Another hard link of the source may be replaced: the source
// keeps its name and data.
bool backup_would_destroy_source(char const *backup_name, char const *src_name,
                                 struct stat const *src_sb) {
  if (strcmp(backup_name, src_name) == 0 || same_name(backup_name, src_name)) {
    return true;
  }
  struct stat src_lsb;
  if (lstat(src_name, &src_lsb) != 0 || !S_ISLNK(src_lsb.st_mode)) {
    return false;
  }
  std::unique_ptr<char, free_deleter> resolved(realpath(src_name, nullptr));
  if (resolved) {
    return same_name(backup_name, resolved.get());
  }
  // Without the link's resolution, any entry of the source's file counts.
  struct stat backup_sb;
  return lstat(backup_name, &backup_sb) == 0 && same_inode(backup_sb, *src_sb);
}

// How often a numbered backup looks again for a free number when another
// process takes the one it found; past that the backup fails.
constexpr int backup_name_attempts = 16;

}  // namespace

bool find_safe_backup_name(char const *dst_name, char const *src_name, struct stat const *src_sb,
                           struct cp_options const *x,
                           std::unique_ptr<char, free_deleter> *backup_name,
                           enum backup_name_kind *kind) {
  backup_name->reset(find_backup_file_name_kind(dst_name, x->backup_type, kind));
  if (backup_would_destroy_source(backup_name->get(), src_name, src_sb)) {
    error(0, 0,
          x->move_mode ? _("backing up %s would destroy source;  %s not moved")
                       : _("backing up %s would destroy source;  %s not copied"),
          quote_n(0, dst_name), quote_n(1, src_name));
    return false;
  }
  return true;
}

bool make_backup_file(char const *dst_name, char const *src_name, struct stat const *src_sb,
                      struct cp_options const *x, std::unique_ptr<char, free_deleter> *backup_name,
                      enum backup_name_kind kind, std::unique_ptr<char, free_deleter> *dst_backup,
                      bool as_link) {
  for (int attempt = 1;; attempt++) {
    int result;
    if (strcmp(backup_name->get(), dst_name) == 0) {
      errno = EEXIST;
      result = -1;
    } else if (as_link) {
      // A second link never replaces anything; only the previous simple
      // backup of the same file gives way to the new one.
      result = link(dst_name, backup_name->get());
      if (result != 0 && errno == EEXIST && kind == BACKUP_NAME_SIMPLE &&
          unlink(backup_name->get()) == 0) {
        result = link(dst_name, backup_name->get());
      }
    } else if (kind == BACKUP_NAME_SIMPLE) {
      result = rename(dst_name, backup_name->get());
    } else {
      result = rename_noreplace(dst_name, backup_name->get());
    }
    if (result == 0) {
      backup_file_made(backup_name->get());
      *dst_backup = std::move(*backup_name);
      return true;
    }
    int rename_errno = errno;
    // What is known of the directory no longer holds.
    forget_backup_versions(dst_name);
    errno = rename_errno;
    if (errno == ENOENT) {
      return true;
    }
    if (errno == EEXIST && kind == BACKUP_NAME_NUMBERED && attempt < backup_name_attempts) {
      if (!find_safe_backup_name(dst_name, src_name, src_sb, x, backup_name, &kind)) {
        return false;
      }
      continue;
    }
    error(0, errno, _("cannot backup %s"), quote(dst_name));
    return false;
  }
}

void undo_backup(char const *dst_name, char const *dst_backup, struct cp_options const *x) {
  if (rename(dst_backup, dst_name) != 0) {
    error(0, errno, _("cannot un-backup %s"), quote(dst_name));
  } else {
    // The backup's name is free again.
    forget_backup_versions(dst_name);
    if (x->verbose) {
      printf(_("%s -> %s (unbackup)\n"), quote_n(0, dst_backup), quote_n(1, dst_name));
    }
  }
}
