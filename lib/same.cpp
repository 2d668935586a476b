// Whether two file names denote the same directory entry.
#include "same.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "basename.h"
#include "dirname.h"
#include "error.h"

// A file system may store only this many bytes of a name, so two long names
// that agree this far may be the same entry.
enum { SAME_NAME_MAX = 255 };

namespace {

// Whether two last components may name one entry at all: identical, or cut
// to the same stored name by a file system.
bool may_be_same(char const *source_basename, size_t source_baselen, char const *dest_basename,
                 size_t dest_baselen) {
  bool identical =
      source_baselen == dest_baselen && memcmp(source_basename, dest_basename, dest_baselen) == 0;
  return identical || (SAME_NAME_MAX <= std::min(source_baselen, dest_baselen) &&
                       memcmp(source_basename, dest_basename, SAME_NAME_MAX) == 0);
}

// Whether SOURCE and the entry DEST_BASE of the directory open on DEST_DIR_FD
// (named DEST_DIRNAME in messages) are one directory entry: their directories
// are one directory, and the last components are identical or agree as far
// as that directory keeps names.
bool same_entry(char const *source, int dest_dir_fd, char const *dest_base,
                char const *dest_dirname) {
  char const *source_basename = last_component(source);
  size_t source_baselen = base_len(source_basename);
  size_t dest_baselen = base_len(dest_base);
  char *source_dirname = dir_name(source);
  struct stat source_dir_stats;
  struct stat dest_dir_stats;
  if (stat(source_dirname, &source_dir_stats) != 0)
    error(1, errno, "%s", source_dirname);
  free(source_dirname);
  if (fstat(dest_dir_fd, &dest_dir_stats) != 0)
    error(1, errno, "%s", dest_dirname);
  if (!same_inode(source_dir_stats, dest_dir_stats))
    return false;
  if (source_baselen == dest_baselen && memcmp(source_basename, dest_base, dest_baselen) == 0)
    return true;
  // fpathconf needs no more than a descriptor it may look through.
  errno = 0;
  long name_max = fpathconf(dest_dir_fd, _PC_NAME_MAX);
  if (name_max < 0) {
    if (errno != 0)
      error(1, errno, "%s", dest_dirname);
    return false;  // no limit: the names really differ
  }
  size_t limit = static_cast<size_t>(name_max);
  return limit <= std::min(source_baselen, dest_baselen) &&
         memcmp(source_basename, dest_base, limit) == 0;
}

}  // namespace

bool same_name(char const *source, char const *dest) {
  char const *source_basename = last_component(source);
  char const *dest_basename = last_component(dest);
  if (!may_be_same(source_basename, base_len(source_basename), dest_basename,
                   base_len(dest_basename)))
    return false;
  char *dest_dirname = dir_name(dest);
  int dest_dir_fd = open(dest_dirname, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dest_dir_fd < 0)
    error(1, errno, "%s", dest_dirname);
  bool same = same_entry(source, dest_dir_fd, dest_basename, dest_dirname);
  close(dest_dir_fd);
  free(dest_dirname);
  return same;
}

bool same_name_at(char const *source, int dest_dir_fd, char const *dest_base) {
  char const *source_basename = last_component(source);
  if (!may_be_same(source_basename, base_len(source_basename), dest_base, base_len(dest_base)))
    return false;
  return same_entry(source, dest_dir_fd, dest_base, ".");
}
