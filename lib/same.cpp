#include "same.h"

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

// Whether the last components SOURCE_BASENAME and DEST_BASENAME (of their
// lengths without trailing slashes) name the same entry, given the status
// of their two directories; NAME_MAX asks for the destination directory's
// name-length limit (-1 with errno 0 when it has none).
bool same_entry(char const *source_basename, size_t source_baselen, char const *dest_basename,
                size_t dest_baselen, struct stat const &source_dir, struct stat const &dest_dir,
                long (*name_max)(void const *), void const *dest_dir_arg, char const *dest_dirname) {
  if (!same_inode(source_dir, dest_dir))
    return false;
  if (source_baselen == dest_baselen &&
      memcmp(source_basename, dest_basename, dest_baselen) == 0)
    return true;
  errno = 0;
  long limit = name_max(dest_dir_arg);
  if (limit < 0) {
    if (errno != 0)
      error(1, errno, "%s", dest_dirname);
    return false;  // no limit: the names really differ
  }
  size_t cut = static_cast<size_t>(limit);
  return cut <= std::min(source_baselen, dest_baselen) &&
         memcmp(source_basename, dest_basename, cut) == 0;
}

// Whether two last components may name one entry at all: identical, or cut
// to the same stored name by a file system.
bool may_be_same(char const *source_basename, size_t source_baselen, char const *dest_basename,
                 size_t dest_baselen) {
  bool identical =
      source_baselen == dest_baselen && memcmp(source_basename, dest_basename, dest_baselen) == 0;
  return identical || (SAME_NAME_MAX <= std::min(source_baselen, dest_baselen) &&
                       memcmp(source_basename, dest_basename, SAME_NAME_MAX) == 0);
}

long name_max_by_name(void const *dir) {
  return pathconf(static_cast<char const *>(dir), _PC_NAME_MAX);
}

long name_max_by_fd(void const *fd) {
  return fpathconf(*static_cast<int const *>(fd), _PC_NAME_MAX);
}

}  // namespace

bool same_name(char const *source, char const *dest) {
  char const *source_basename = last_component(source);
  char const *dest_basename = last_component(dest);
  size_t source_baselen = base_len(source_basename);
  size_t dest_baselen = base_len(dest_basename);
  if (!may_be_same(source_basename, source_baselen, dest_basename, dest_baselen))
    return false;

  char *source_dirname = dir_name(source);
  char *dest_dirname = dir_name(dest);
  struct stat source_dir_stats;
  struct stat dest_dir_stats;
  if (stat(source_dirname, &source_dir_stats) != 0)
    error(1, errno, "%s", source_dirname);
  if (stat(dest_dirname, &dest_dir_stats) != 0)
    error(1, errno, "%s", dest_dirname);
  bool same = same_entry(source_basename, source_baselen, dest_basename, dest_baselen,
                         source_dir_stats, dest_dir_stats, name_max_by_name, dest_dirname,
                         dest_dirname);
  free(source_dirname);
  free(dest_dirname);
  return same;
}

bool same_name_at(char const *source, int dest_dir_fd, char const *dest_base) {
  char const *source_basename = last_component(source);
  size_t source_baselen = base_len(source_basename);
  size_t dest_baselen = base_len(dest_base);
  if (!may_be_same(source_basename, source_baselen, dest_base, dest_baselen))
    return false;

  char *source_dirname = dir_name(source);
  struct stat source_dir_stats;
  struct stat dest_dir_stats;
  if (stat(source_dirname, &source_dir_stats) != 0)
    error(1, errno, "%s", source_dirname);
  if (fstat(dest_dir_fd, &dest_dir_stats) != 0)
    error(1, errno, "%s", ".");
  // fpathconf needs a descriptor it may read through; an O_PATH one serves.
  bool same = same_entry(source_basename, source_baselen, dest_base, dest_baselen,
                         source_dir_stats, dest_dir_stats, name_max_by_fd, &dest_dir_fd, ".");
  free(source_dirname);
  return same;
}
