#include "backupfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "argmatch.h"
#include "backup-versions.h"
#include "basename.h"
#include "dirname.h"
#include "xmalloc.h"

char const *simple_backup_suffix = "~";

char const *const backup_args[] = {"none", "off",      "simple", "never", "existing",
                                   "nil",  "numbered", "t",      nullptr};

enum backup_type const backup_types[] = {no_backups,
                                         no_backups,
                                         simple_backups,
                                         simple_backups,
                                         numbered_existing_backups,
                                         numbered_existing_backups,
                                         numbered_backups,
                                         numbered_backups};

namespace {

// Longest last component assumed before the file system is asked.
constexpr size_t default_name_max = 255;

enum numbered_backup_result {
  BACKUP_IS_SAME_LENGTH = 0,  // the next number has as many digits as the highest
  BACKUP_IS_LONGER = 1,       // the next number needs one more digit
  BACKUP_IS_NEW = 2           // no numbered backup, or the directory is unreadable
};

// If the last component of FILE (a backup name built from the first FILELEN
// bytes, the original name) is too long for its directory, open on DIR_FD,
// replace the added suffix by E, cutting the original component when even
// that is too long. Returns whether the name was changed.
bool check_extension(int dir_fd, char *file, size_t filelen, char e) {
  char *base = last_component(file);
  size_t baselen = base_len(base);
  size_t baselen_max = default_name_max;

  if (baselen_max < baselen) {
    // Only a name this long is worth a query: the directory may allow more.
    errno = 0;
    long name_max = fpathconf(dir_fd, _PC_NAME_MAX);
    if (0 <= name_max) {
      baselen_max = static_cast<size_t>(name_max);
    } else if (errno == 0) {
      baselen_max = SIZE_MAX;
    }
  }

  if (baselen_max < baselen) {
    // The part of the original name that lies in this component; none when
    // the suffix itself brought a separator.
    size_t base_offset = static_cast<size_t>(base - file);
    baselen = base_offset < filelen ? filelen - base_offset : 0;
    if (baselen_max <= baselen) {
      baselen = baselen_max ? baselen_max - 1 : 0;
    }
    base[baselen] = e;
    base[baselen + 1] = '\0';
    return true;
  }
  return false;
}

// A directory read by this run, known by its device and inode. A run that
// places many files into one directory reads it once, whatever its size; the
// names the run itself creates there are added as they are made
// (note_backup_name_at), so the reading stays exact. A directory that cannot
// be read holds, as far as this run knows, only the names it has been told
// are taken, so that numbers are tried upward from there.
struct scanned_directory {
  dev_t dev;
  ino_t ino;
  bool readable;
  backup_versions versions;
};

std::vector<scanned_directory> &scanned_directories() {
  static std::vector<scanned_directory> directories;
  return directories;
}

// The position among the scanned directories of the directory open on
// DIR_FD, whose status is left in *ST; SIZE_MAX when this run has not read
// it. Returns false when its status cannot be read.
bool find_scanned(int dir_fd, struct stat *st, size_t *index) {
  if (fstat(dir_fd, st) != 0) {
    return false;
  }
  std::vector<scanned_directory> &directories = scanned_directories();
  *index = SIZE_MAX;
  for (size_t i = 0; i < directories.size(); i++) {
    if (directories[i].dev == st->st_dev && directories[i].ino == st->st_ino) {
      *index = i;
      break;
    }
  }
  return true;
}

// Read the entries of the directory open on DIR_FD (which may be an O_PATH
// descriptor) into *VERSIONS. Returns false when it cannot be read.
bool read_versions(int dir_fd, backup_versions *versions) {
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  DIR *dirp = fdopendir(fd);
  if (dirp == nullptr) {
    close(fd);
    return false;
  }
  struct dirent *dp;
  while ((dp = readdir(dirp)) != nullptr) {
    if (dp->d_ino != 0) {
      note_backup_entry(versions, dp->d_name);
    }
  }
  closedir(dirp);
  return true;
}

// The scan of the directory open on DIR_FD, made now if this run has not
// read it yet; null when not even its status can be read, which counts as
// holding no numbered backups.
scanned_directory *scan_of(int dir_fd) {
  struct stat st;
  size_t index;
  if (!find_scanned(dir_fd, &st, &index)) {
    return nullptr;
  }
  std::vector<scanned_directory> &directories = scanned_directories();
  if (index == SIZE_MAX) {
    scanned_directory found{st.st_dev, st.st_ino, true, {}};
    found.readable = read_versions(dir_fd, &found.versions);
    directories.push_back(std::move(found));
    index = directories.size() - 1;
  }
  return &directories[index];
}

// Where a file's backups are looked for: the directory that holds it,
// named with a "." after its directory part ("." alone when it has none), and
// its last component without trailing slashes, which ends at BASE_END.
struct backup_place {
  std::string dir_dot;
  std::string base;
  size_t base_end;
};

backup_place place_of(char const *file) {
  char const *base = last_component(file);
  size_t base_offset = static_cast<size_t>(base - file);
  size_t baselen = base_len(base);
  return {std::string(file, base_offset) + ".", std::string(base, baselen), base_offset + baselen};
}

// Find the highest numbered backup of the file named in *BUFFER (of
// *BUFFER_SIZE bytes, growing it as needed), whose directory is open on
// DIR_FD, and leave the name of the next one in it: ".~1~" after the name
// when there is none.
enum numbered_backup_result numbered_backup(int dir_fd, char **buffer, size_t *buffer_size) {
  char *buf = *buffer;
  backup_place place = place_of(buf);
  // Numbers go right after the component, so a trailing slash never ends up
  // between the name and its number.
  size_t filelen = place.base_end;
  scanned_directory *scan = scan_of(dir_fd);
  backup_versions *dir = scan != nullptr ? &scan->versions : nullptr;
  std::string next = dir != nullptr ? next_backup_version(*dir, place.base) : std::string();
  if (next.empty()) {
    strcpy(buf + filelen, ".~1~");
    return BACKUP_IS_NEW;
  }

  // The name, ".~", the digits and "~"; the terminator needs one more byte.
  size_t needed = filelen + next.size() + 3;
  if (*buffer_size <= needed) {
    *buffer_size = 2 * needed;
    buf = static_cast<char *>(xrealloc(buf, *buffer_size));
    *buffer = buf;
  }
  char *q = buf + filelen;
  *q++ = '.';
  *q++ = '~';
  memcpy(q, next.data(), next.size());
  q += next.size();
  q[0] = '~';
  q[1] = '\0';
  // A carry into a new digit, as after 9 or 99, makes the name longer than
  // any backup already there, so it must be checked against the limit.
  return dir->highest.find(place.base)->second.size() < next.size() ? BACKUP_IS_LONGER
                                                                    : BACKUP_IS_SAME_LENGTH;
}

// The directory of FILE, for the look-ups by name.
int open_parent(char const *file) {
  char *dir = mdir_name(file);
  if (dir == nullptr) {
    xalloc_die();
  }
  int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  free(dir);
  return fd;
}

}  // namespace

char *find_backup_file_name(char const *file, enum backup_type backup_type) {
  enum backup_name_kind kind;
  return find_backup_file_name_kind(file, backup_type, &kind);
}

char *find_backup_file_name_kind(char const *file, enum backup_type backup_type,
                                 enum backup_name_kind *kind) {
  int dir_fd = open_parent(file);
  char *name = find_backup_file_name_at(dir_fd, file, backup_type, kind);
  if (0 <= dir_fd) {
    close(dir_fd);
  }
  return name;
}

char *find_backup_file_name_at(int dir_fd, char const *file, enum backup_type backup_type,
                               enum backup_name_kind *kind) {
  size_t filelen = strlen(file);
  size_t ssize = strlen(simple_backup_suffix) + 1;
  // Room for the simple suffix or for a numbered one of up to five digits;
  // the directory scan grows the buffer for longer numbers.
  size_t numbered_suffix_size_max = sizeof ".~99999~";
  size_t buffer_size =
      filelen + (ssize < numbered_suffix_size_max ? numbered_suffix_size_max : ssize) + 1;
  char *s = static_cast<char *>(xmalloc(buffer_size));
  memcpy(s, file, filelen + 1);

  bool simple = backup_type == simple_backups;
  *kind = simple ? BACKUP_NAME_SIMPLE : BACKUP_NAME_NUMBERED;
  if (!simple) {
    switch (numbered_backup(dir_fd, &s, &buffer_size)) {
      case BACKUP_IS_SAME_LENGTH:
        // A backup with a number this long already exists, so the name fits.
        return s;
      case BACKUP_IS_LONGER:
        break;
      case BACKUP_IS_NEW:
        simple = backup_type == numbered_existing_backups;
        break;
    }
  }
  if (simple) {
    *kind = BACKUP_NAME_SIMPLE;
    memcpy(s + filelen, simple_backup_suffix, ssize);
  }
  if (check_extension(dir_fd, s, filelen, '~')) {
    *kind = BACKUP_NAME_CUT;
  }
  return s;
}

void note_backup_name_at(int dir_fd, char const *base) {
  struct stat st;
  size_t index;
  // A run that has read no directory has nothing to keep exact.
  if (!scanned_directories().empty() && find_scanned(dir_fd, &st, &index) && index != SIZE_MAX) {
    note_backup_entry(&scanned_directories()[index].versions, base);
  }
}

bool backup_name_taken_at(int dir_fd, char const *base) {
  struct stat st;
  size_t index;
  if (scanned_directories().empty() || !find_scanned(dir_fd, &st, &index) || index == SIZE_MAX) {
    return false;
  }
  std::vector<scanned_directory> &directories = scanned_directories();
  if (directories[index].readable) {
    // Another process may have taken more names than this one: read afresh.
    directories.erase(directories.begin() + static_cast<ptrdiff_t>(index));
    return false;
  }
  note_backup_entry(&directories[index].versions, base);
  return true;
}

void forget_backup_versions_at(int dir_fd) {
  struct stat st;
  size_t index;
  if (!scanned_directories().empty() && find_scanned(dir_fd, &st, &index) && index != SIZE_MAX) {
    std::vector<scanned_directory> &directories = scanned_directories();
    directories.erase(directories.begin() + static_cast<ptrdiff_t>(index));
  }
}

void forget_all_backup_versions(void) {
  scanned_directories().clear();
}

enum backup_type get_version(char const *context, char const *version) {
  if (version == nullptr || *version == '\0') {
    return numbered_existing_backups;
  }
  ptrdiff_t i = __xargmatch_internal(context, version, backup_args, backup_types,
                                     sizeof backup_types[0], argmatch_die);
  return backup_types[i];
}

enum backup_type xget_version(char const *context, char const *version) {
  if (version && *version) {
    return get_version(context, version);
  }
  return get_version("$VERSION_CONTROL", getenv("VERSION_CONTROL"));
}
