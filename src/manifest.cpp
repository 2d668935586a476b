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

// Warn that the file recorded as PATH (absolute) is not in the staging
// directory DESTDIR: a package made from the metalog would put it elsewhere.
void warn_outside_destdir(char const *path, char const *destdir) {
  error(0, 0, _("%s lies outside the destdir %s"), quote_n(0, path), quote_n(1, destdir));
}

// Append the metalog line of ENTRY. Returns false after a diagnostic.
bool append_metalog(metalog_entry const *entry) {
  char *log_path = metalog_path(entry->name, start_dir, destdir);
  // Only a path outside the staging directory is written in full.
  if (destdir != nullptr && log_path[0] == '/')
    warn_outside_destdir(log_path, destdir);
  char *line = metalog_line(log_path, entry);
  bool ok = metalog_append(metalog_fd, line, strlen(line)) == 0;
  if (!ok)
    error(0, errno, _("error writing %s"), quote(metalog_file));
  free(line);
  free(log_path);
  return ok;
}

// The owner and group a metalog line records for a file with status SB.
// Without --unprivileged, those it really has. With it, those a run as root
// would have left, since the staged files all belong to the builder: -o and
// -g where they apply (TAKES_IDS: placed files and -d operands), and user and
// group 0 where they were not given or do not apply (leading directories).
void recorded_ids(struct stat const *sb, bool takes_ids, metalog_entry *entry) {
  if (!unprivileged) {
    entry->uid = sb->st_uid;
    entry->gid = sb->st_gid;
    return;
  }
  entry->uid = takes_ids && owner_id != static_cast<uid_t>(-1) ? owner_id : 0;
  entry->gid = takes_ids && group_id != static_cast<gid_t>(-1) ? group_id : 0;
}

}  // namespace

bool log_placed_file(char const *name, int desc) {
  if (metalog_fd < 0)
    return true;
  metalog_entry entry = {};
  struct stat sb;
  if (fstat(desc, &sb) != 0 || sha256_fd(desc, entry.sha256) != 0) {
    error(0, errno, _("error reading %s"), quote(name));
    return false;
  }
  entry.name = name;
  entry.is_dir = false;
  recorded_ids(&sb, true, &entry);
  entry.mode = sb.st_mode & CHMOD_MODE_BITS;
  entry.size = sb.st_size;
  entry.mtime = sb.st_mtim;
  return append_metalog(&entry);
}

bool log_placed_directory(char const *name, bool final) {
  if (metalog_fd < 0)
    return true;
  struct stat sb;
  if (fstatat(start_dir_fd, name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
    error(0, errno, _("cannot stat %s"), quote(name));
    return false;
  }
  metalog_entry entry = {};
  entry.name = name;
  entry.is_dir = true;
  recorded_ids(&sb, final, &entry);
  entry.mode = sb.st_mode & CHMOD_MODE_BITS;
  return append_metalog(&entry);
}
