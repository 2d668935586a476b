#include "manifest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "i18n.h"
#include "metalog.h"
#include "modechange.h"
#include "quotearg.h"
#include "settings.h"
#include "sha256.h"

namespace {

// Append the metalog line of ENTRY. Returns false after a diagnostic.
bool append_metalog(metalog_entry const *entry) {
  char *log_path = metalog_path(entry->name, start_dir, destdir);
  char *line = metalog_line(log_path, entry);
  bool ok = metalog_append(metalog_fd, line, strlen(line)) == 0;
  if (!ok)
    error(0, errno, _("error writing %s"), quote(metalog_file));
  free(line);
  free(log_path);
  return ok;
}

// The owner and group a metalog line records for a file with status SB: with
// --unprivileged those that -o and -g asked for, which were not applied.
void recorded_ids(struct stat const *sb, metalog_entry *entry) {
  entry->uid = unprivileged && owner_id != static_cast<uid_t>(-1) ? owner_id : sb->st_uid;
  entry->gid = unprivileged && group_id != static_cast<gid_t>(-1) ? group_id : sb->st_gid;
}

}  // namespace

bool read_placed_file(char const *name, int desc, metalog_entry *entry) {
  *entry = {};
  if (metalog_fd < 0)
    return true;
  struct stat sb;
  if (fstat(desc, &sb) != 0 || sha256_fd(desc, entry->sha256) != 0) {
    error(0, errno, _("error reading %s"), quote(name));
    return false;
  }
  entry->name = name;
  entry->is_dir = false;
  recorded_ids(&sb, entry);
  entry->mode = sb.st_mode & CHMOD_MODE_BITS;
  entry->size = sb.st_size;
  entry->mtime = sb.st_mtim;
  return true;
}

bool log_placed_file(metalog_entry const *entry) {
  if (metalog_fd < 0)
    return true;
  return append_metalog(entry);
}

bool log_placed_directory(int dir_fd, char const *name, char const *dir, bool final) {
  if (metalog_fd < 0)
    return true;
  struct stat sb;
  if (fstatat(dir_fd, name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
    error(0, errno, _("cannot stat %s"), quote(dir));
    return false;
  }
  metalog_entry entry = {};
  entry.name = dir;
  entry.is_dir = true;
  entry.uid = sb.st_uid;
  entry.gid = sb.st_gid;
  if (final)
    recorded_ids(&sb, &entry);
  entry.mode = sb.st_mode & CHMOD_MODE_BITS;
  return append_metalog(&entry);
}
