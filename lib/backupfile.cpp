#include "backupfile.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "argmatch.h"
#include "basename.h"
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

bool is_digit(char c) {
  return '0' <= c && c <= '9';
}

// If the last component of FILE (a backup name built from the first FILELEN
// bytes, the original name) is too long for its directory, replace the added
// suffix by E, cutting the original component when even that is too long.
// Returns whether the name was changed.
bool check_extension(char *file, size_t filelen, char e) {
  char *base = last_component(file);
  size_t baselen = base_len(base);
  size_t baselen_max = default_name_max;

  if (baselen_max < baselen) {
    // Only a name this long is worth a query: the directory may allow more.
    char saved[2] = {base[0], base[1]};
    base[0] = '.';
    base[1] = '\0';
    errno = 0;
    long name_max = pathconf(file, _PC_NAME_MAX);
    if (0 <= name_max) {
      baselen_max = static_cast<size_t>(name_max);
    } else if (errno == 0) {
      baselen_max = SIZE_MAX;
    }
    base[0] = saved[0];
    base[1] = saved[1];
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

// Find the highest numbered backup of the file named in *BUFFER (of
// *BUFFER_SIZE bytes, growing it as needed) and leave the name of the next
// one in it: ".~1~" after the name when there is none.
enum numbered_backup_result numbered_backup(char **buffer, size_t *buffer_size) {
  enum numbered_backup_result result = BACKUP_IS_NEW;
  char *buf = *buffer;
  char *base = last_component(buf);
  size_t base_offset = static_cast<size_t>(base - buf);
  size_t baselen = base_len(base);
  // Numbers go right after the component, so a trailing slash never ends up
  // between the name and its number.
  size_t filelen = base_offset + baselen;
  size_t versionlenmax = 1;

  // Scan the file's own directory: its directory part followed by ".".
  char saved[2] = {base[0], base[1]};
  base[0] = '.';
  base[1] = '\0';
  DIR *dirp = opendir(buf);
  base[0] = saved[0];
  base[1] = saved[1];
  strcpy(buf + filelen, ".~1~");
  if (dirp == nullptr) {
    return result;
  }

  struct dirent *dp;
  while ((dp = readdir(dirp)) != nullptr) {
    if (dp->d_ino == 0) {
      continue;
    }
    char const *name = dp->d_name;
    size_t namelen = strlen(name);
    if (namelen < baselen + 4 || memcmp(name, base, baselen) != 0 || name[baselen] != '.' ||
        name[baselen + 1] != '~') {
      continue;
    }

    // A version is a decimal number without leading zeros ending the name
    // with a single '~'; it is kept as digits, so it has no upper limit.
    char const *version = name + baselen + 2;
    if (!('1' <= version[0] && version[0] <= '9')) {
      continue;
    }
    bool all_9s = version[0] == '9';
    size_t versionlen = 1;
    for (; is_digit(version[versionlen]); versionlen++) {
      all_9s &= version[versionlen] == '9';
    }
    if (!(version[versionlen] == '~' && version[versionlen + 1] == '\0')) {
      continue;
    }

    // The buffer holds the current maximum plus one, so an equal version is
    // also a new maximum.
    if (!(versionlenmax < versionlen ||
          (versionlenmax == versionlen && memcmp(buf + filelen + 2, version, versionlen) <= 0))) {
      continue;
    }

    versionlenmax = all_9s + versionlen;
    result = all_9s ? BACKUP_IS_LONGER : BACKUP_IS_SAME_LENGTH;
    // The name, ".~", the digits and "~"; the terminator needs one more byte.
    size_t needed = filelen + versionlenmax + 3;
    if (*buffer_size <= needed) {
      // Doubling keeps a directory with many growing versions from
      // reallocating at every entry.
      *buffer_size = 2 * needed;
      buf = static_cast<char *>(xrealloc(buf, *buffer_size));
      *buffer = buf;
      base = buf + base_offset;
    }
    char *q = buf + filelen;
    *q++ = '.';
    *q++ = '~';
    *q = '0';
    q += all_9s;
    memcpy(q, version, versionlen + 2);  // digits, '~' and the terminator

    // Add one to the number in place.
    q += versionlen;
    while (*--q == '9') {
      *q = '0';
    }
    ++*q;
  }

  closedir(dirp);
  return result;
}

}  // namespace

char *find_backup_file_name(char const *file, enum backup_type backup_type) {
  enum backup_name_kind kind;
  return find_backup_file_name_kind(file, backup_type, &kind);
}

char *find_backup_file_name_kind(char const *file, enum backup_type backup_type,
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
    switch (numbered_backup(&s, &buffer_size)) {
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
  if (check_extension(s, filelen, '~')) {
    *kind = BACKUP_NAME_CUT;
  }
  return s;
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
