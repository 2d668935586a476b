// What the metalog line of a placed file or of a created directory records.
#include "manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "basename.h"
#include "dirname.h"
#include "error.h"
#include "i18n.h"
#include "metalog.h"
#include "modechange.h"
#include "pinned-name.h"
#include "quotearg.h"
#include "same.h"
#include "settings.h"
#include "sha256.h"
#include "xmalloc.h"

namespace {

// Warn that the file recorded as PATH (absolute) is not in the staging
// directory DESTDIR: a package made from the metalog would put it elsewhere.
void warn_outside_destdir(char const *path, char const *destdir) {
  error(0, 0, _("%s lies outside the destdir %s"), quote_n(0, path), quote_n(1, destdir));
}

// NAME made absolute against START (absolute), with its ".", ".." and empty
// components taken out by the text alone.
std::string lexically_absolute(char const *name, std::string const &start) {
  std::string whole = name[0] == '/' ? std::string(name) : start + "/" + name;
  std::string result;
  size_t at = 0;
  while (at < whole.size()) {
    size_t end = whole.find('/', at);
    if (end == std::string::npos)
      end = whole.size();
    std::string component = whole.substr(at, end - at);
    if (component == "..") {
      size_t cut = result.rfind('/');
      result.erase(cut == std::string::npos ? 0 : cut);
    } else if (!component.empty() && component != ".") {
      result += "/" + component;
    }
    at = end + 1;
  }
  return result.empty() ? "/" : result;
}

// The real path of the directory open on FD, asked of the kernel once for
// each directory in a row. Null with errno set when it cannot be found.
char const *directory_path(int fd) {
  static struct stat last_sb;
  static std::unique_ptr<char, free_deleter> last_path;
  struct stat sb;
  if (fstat(fd, &sb) != 0)
    return nullptr;
  if (last_path && same_inode(sb, last_sb))
    return last_path.get();
  char *path = metalog_directory_path(fd);
  if (path == nullptr)
    return nullptr;
  last_sb = sb;
  last_path.reset(path);
  return path;
}

// The real path of --destdir, or null for "/". The staging directory may be
// made by this very run (-D), so it is looked for again until it exists;
// until then its name is taken against the starting directory, by its text.
char const *destdir_path() {
  static std::string real;
  static std::string by_text;
  if (destdir == nullptr)
    return nullptr;
  if (!real.empty())
    return real.c_str();
  int fd = openat(start_dir_fd, destdir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (0 <= fd) {
    char *path = metalog_directory_path(fd);
    close(fd);
    if (path != nullptr) {
      real = path;
      free(path);
      return real.c_str();
    }
  }
  char const *start = directory_path(start_dir_fd);
  by_text = lexically_absolute(destdir, start != nullptr ? start : "/");
  return by_text.c_str();
}

// The manifest path of the entry BASE (one component, or "." or "..") of the
// directory open on DIR_FD; messages name the file SHOWN. Returns a string
// allocated with xmalloc, or null after a diagnostic.
char *record_path(int dir_fd, char const *base, char const *shown) {
  int fd = -1;
  char const *dir = nullptr;
  char const *entry = base;
  if (strcmp(base, ".") == 0 || strcmp(base, "..") == 0) {
    // The entry is a directory the walk stands on: its own path is asked for.
    fd = openat(dir_fd, base, O_PATH | O_DIRECTORY | O_CLOEXEC);
    entry = nullptr;
  } else if (dir_fd == AT_FDCWD) {
    fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  int path_fd = dir_fd == AT_FDCWD || entry == nullptr ? fd : dir_fd;
  dir = 0 <= path_fd ? directory_path(path_fd) : nullptr;
  int saved_errno = errno;
  if (0 <= fd)
    close(fd);
  if (dir == nullptr) {
    error(0, saved_errno, _("cannot stat %s"), quote(shown));
    return nullptr;
  }
  bool outside = false;
  char const *stage = destdir_path();
  char *path = metalog_relative_path(dir, entry, stage, &outside);
  if (path == nullptr) {
    error(0, errno, _("cannot stat %s"), quote(shown));
    return nullptr;
  }
  if (outside && destdir != nullptr)
    warn_outside_destdir(path, destdir);
  return path;
}

// Append the metalog line of ENTRY for the entry BASE of the directory open
// on DIR_FD. Returns false after a diagnostic.
bool append_metalog(int dir_fd, char const *base, metalog_entry const *entry) {
  std::string clean(base, base_len(base));
  char *log_path = record_path(dir_fd, clean.c_str(), entry->name);
  if (log_path == nullptr)
    return false;
  char *line = metalog_line(log_path, entry);
  bool ok = metalog_append(metalog_fd, line, strlen(line)) == 0;
  if (!ok)
    error(0, errno, _("error writing %s"), quote(metalog_file));
  free(line);
  free(log_path);
  return ok;
}

// The -o and -g names found in --user-database, for an entry that takes -o
// and -g and records their ids: the build machine may know the ids by other
// names, or not at all.
void recorded_names(bool takes_ids, metalog_entry *entry) {
  if (takes_ids && owner_record_name != nullptr && entry->uid == owner_id)
    entry->uname = owner_record_name;
  if (takes_ids && group_record_name != nullptr && entry->gid == group_id)
    entry->gname = group_record_name;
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
  } else {
    entry->uid = takes_ids && owner_id != static_cast<uid_t>(-1) ? owner_id : 0;
    entry->gid = takes_ids && group_id != static_cast<gid_t>(-1) ? group_id : 0;
  }
  recorded_names(takes_ids, entry);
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
  recorded_ids(&sb, true, entry);
  entry->mode = sb.st_mode & CHMOD_MODE_BITS;
  entry->size = sb.st_size;
  entry->mtime = sb.st_mtim;
  return true;
}

void read_placed_link(char const *name, char const *target, struct stat const *sb,
                      metalog_entry *entry) {
  *entry = {};
  if (metalog_fd < 0)
    return;
  entry->name = name;
  entry->link = target;
  // -o and -g are never applied to a link, which keeps the builder's ids:
  // the line says what a package made from the metalog is to give it.
  recorded_ids(sb, true, entry);
  if (owner_id != static_cast<uid_t>(-1))
    entry->uid = owner_id;
  if (group_id != static_cast<gid_t>(-1))
    entry->gid = group_id;
  recorded_names(true, entry);
  entry->mode = sb->st_mode & CHMOD_MODE_BITS;
}

bool log_placed_file(struct pinned_name const *dst, metalog_entry const *entry) {
  if (metalog_fd < 0)
    return true;
  return append_metalog(dst->dir_fd, dst->base, entry);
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
  recorded_ids(&sb, final, &entry);
  entry.mode = sb.st_mode & CHMOD_MODE_BITS;
  // A name with a directory part of its own ("/a", the first component of an
  // absolute walk) is recorded from that directory.
  char const *base = last_component(name);
  if (base == name || *base == '\0')
    return append_metalog(dir_fd, *base == '\0' ? "." : name, &entry);
  char *parent = dir_name(name);
  int parent_fd = openat(dir_fd, parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
  free(parent);
  if (parent_fd < 0) {
    error(0, errno, _("cannot stat %s"), quote(dir));
    return false;
  }
  bool ok = append_metalog(parent_fd, base, &entry);
  close(parent_fd);
  return ok;
}
