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
#include "error.h"
#include "i18n.h"
#include "metalog.h"
#include "modechange.h"
#include "pinned-name.h"
#include "quotearg.h"
#include "relative-name.h"
#include "same.h"
#include "settings.h"
#include "sha256.h"
#include "xmalloc.h"

namespace {

// Refuse the file whose real location PATH (absolute) is not in the staging
// directory DESTDIR: a package made from the metalog would put it elsewhere,
// and a line naming an absolute path is a command to mtree readers.
void refuse_outside_destdir(char const *path, char const *destdir) {
  error(0, 0, _("%s lies outside the destdir %s"), quote_n(0, path), quote_n(1, destdir));
}

// The real path of the directory open on FD, asked of the kernel once for
// each directory in a row. PIN_SERIAL is the serial of the pinned name whose
// directory FD is, or 0: a directory known by its pin needs no status read
// to be told from the last one, which is what each line of a run of files
// into one directory would otherwise cost. Null with errno set when it
// cannot be found.
char const *directory_path(int fd, unsigned long pin_serial = 0) {
  static struct stat last_sb;
  static unsigned long last_serial = 0;
  static std::unique_ptr<char, free_deleter> last_path;
  if (last_path && pin_serial != 0 && pin_serial == last_serial)
    return last_path.get();
  struct stat sb;
  if (fstat(fd, &sb) != 0)
    return nullptr;
  if (!(last_path && same_inode(sb, last_sb))) {
    char *path = metalog_directory_path(fd);
    if (path == nullptr)
      return nullptr;
    last_sb = sb;
    last_path.reset(path);
  }
  last_serial = pin_serial;
  return last_path.get();
}

// The real path of the directory open on PATH_FD (none when it is
// negative, errno then telling why it could not be opened; PIN_SERIAL as for
// directory_path), after which FD, opened only to ask it, is closed when it
// is not negative. Null after a diagnostic naming SHOWN.
char const *path_and_close(int path_fd, int fd, char const *shown, unsigned long pin_serial = 0) {
  char const *path = 0 <= path_fd ? directory_path(path_fd, pin_serial) : nullptr;
  int saved_errno = errno;
  if (0 <= fd)
    close(fd);
  if (path == nullptr)
    error(0, saved_errno, _("cannot stat %s"), quote(shown));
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
// directory open on DIR_FD, and in *OUTSIDE whether it lies outside the
// staging directory (the path is then absolute); messages name the file
// SHOWN. Returns a string allocated with xmalloc, or null after a diagnostic.
char *record_path(int dir_fd, char const *base, char const *shown, bool *outside,
                  unsigned long pin_serial = 0) {
  // Asked first: finding the staging directory by its text may ask for the
  // starting directory's path, which takes the place of DIR's.
  char const *stage = destdir_path();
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
  dir = path_and_close(path_fd, fd, shown, path_fd == dir_fd ? pin_serial : 0);
  if (dir == nullptr)
    return nullptr;
  *outside = false;
  char *path = metalog_relative_path(dir, entry, stage, outside);
  if (path == nullptr)
    error(0, errno, _("cannot stat %s"), quote(shown));
  return path;
}

// Whether the absolute PATH is the staging directory or one of its
// ancestors: -D may have to make those to reach it, but they are no part of
// what is staged.
bool holds_destdir(char const *path) {
  char const *stage = destdir_path();
  bool outside = true;
  char *below = stage != nullptr ? metalog_relative_path(stage, nullptr, path, &outside) : nullptr;
  free(below);
  return below != nullptr && !outside;
}

// Append the metalog line of ENTRY for the entry BASE of the directory open
// on DIR_FD. An ancestor of the staging directory gets no line; any other
// entry outside it is refused rather than recorded by its absolute path.
// Returns false after a diagnostic.
bool append_metalog(int dir_fd, char const *base, metalog_entry const *entry,
                    unsigned long pin_serial = 0) {
  std::string clean(base, base_len(base));
  bool outside;
  char *log_path = record_path(dir_fd, clean.c_str(), entry->name, &outside, pin_serial);
  if (log_path == nullptr)
    return false;
  bool ok = true;
  if (outside && destdir != nullptr) {
    if (!(entry->is_dir && holds_destdir(log_path))) {
      refuse_outside_destdir(log_path, destdir);
      ok = false;
    }
  } else {
    char *line = metalog_line(log_path, entry);
    ok = metalog_append(metalog_fd, line, strlen(line)) == 0;
    if (!ok)
      error(0, errno, _("error writing %s"), quote(metalog_file));
    free(line);
  }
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

bool entry_inside_destdir(int dir_fd, char const *base, char const *shown, bool may_lead_to_it,
                          unsigned long pin_serial) {
  if (destdir == nullptr || metalog_fd < 0)
    return true;
  std::string clean(base, base_len(base));
  bool outside;
  char *path =
      record_path(dir_fd, clean.empty() ? "." : clean.c_str(), shown, &outside, pin_serial);
  if (path == nullptr)
    return false;
  bool ok = !outside || (may_lead_to_it && holds_destdir(path));
  if (!ok)
    refuse_outside_destdir(path, destdir);
  free(path);
  return ok;
}

bool directory_inside_destdir(char const *dir) {
  if (destdir == nullptr || metalog_fd < 0)
    return true;
  // The longest leading part of DIR that is a directory now, links followed
  // as the walk will follow them; what is missing below it will be made
  // there as real directories, so the rest of the name is taken by its text.
  std::string name(dir);
  size_t cut = name.size();
  int fd = -1;
  for (;;) {
    std::string part = cut == 0 ? (dir[0] == '/' ? "/" : ".") : name.substr(0, cut);
    fd = openat(AT_FDCWD, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (0 <= fd || cut == 0)
      break;
    size_t slash = name.rfind('/', cut - 1);
    cut = slash == std::string::npos ? 0 : slash;
  }
  char const *found = path_and_close(fd, fd, dir);
  if (found == nullptr)
    return false;
  std::string rest = name.substr(cut);
  rest.erase(0, rest.find_first_not_of('/'));
  std::string real = lexically_absolute(rest, found);
  bool outside = false;
  char *path = metalog_relative_path(real.c_str(), nullptr, destdir_path(), &outside);
  if (path == nullptr) {
    error(0, errno, _("cannot stat %s"), quote(dir));
    return false;
  }
  if (outside)
    refuse_outside_destdir(path, destdir);
  free(path);
  return !outside;
}

bool read_placed_file(char const *name, int desc, unsigned char const *digest,
                      metalog_entry *entry) {
  *entry = {};
  if (metalog_fd < 0)
    return true;
  struct stat sb;
  if (fstat(desc, &sb) != 0 || (digest == nullptr && sha256_fd(desc, entry->sha256) != 0)) {
    error(0, errno, _("error reading %s"), quote(name));
    return false;
  }
  if (digest != nullptr)
    memcpy(entry->sha256, digest, sizeof entry->sha256);
  entry->name = name;
  entry->is_dir = false;
  recorded_ids(&sb, true, entry);
  entry->mode = sb.st_mode & CHMOD_MODE_BITS;
  entry->size = sb.st_size;
  entry->mtime = sb.st_mtim;
  // A build that gives SOURCE_DATE_EPOCH records no time after it, so that
  // the metalog, and an archive made from it, is the same from build to
  // build; the file keeps its own time.
  if (source_date_epoch_set && source_date_epoch < entry->mtime.tv_sec + (entry->mtime.tv_nsec > 0))
    entry->mtime = {source_date_epoch, 0};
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
  return append_metalog(dst->dir_fd, dst->base, entry, dst->serial);
}

bool log_placed_directory(int dir_fd, char const *name, char const *dir, bool final) {
  if (metalog_fd < 0)
    return true;
  // What was made or adjusted is the directory the name leads to: a -d
  // operand that is a link to a directory is recorded as that directory,
  // by its real location and with its mode, never as the link.
  int fd = openat(dir_fd, *name != '\0' ? name : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat sb;
  if (fd < 0 || fstat(fd, &sb) != 0) {
    error(0, errno, _("cannot stat %s"), quote(dir));
    if (0 <= fd)
      close(fd);
    return false;
  }
  metalog_entry entry = {};
  entry.name = dir;
  entry.is_dir = true;
  recorded_ids(&sb, final, &entry);
  entry.mode = sb.st_mode & CHMOD_MODE_BITS;
  bool ok = append_metalog(fd, ".", &entry);
  close(fd);
  return ok;
}
