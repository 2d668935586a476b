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

bool same_name(char const *source, char const *dest) {
  char const *source_basename = last_component(source);
  char const *dest_basename = last_component(dest);
  size_t source_baselen = base_len(source_basename);
  size_t dest_baselen = base_len(dest_basename);
  bool identical_basenames =
      source_baselen == dest_baselen && memcmp(source_basename, dest_basename, dest_baselen) == 0;
  bool compare_dirs =
      identical_basenames || (SAME_NAME_MAX <= std::min(source_baselen, dest_baselen) &&
                              memcmp(source_basename, dest_basename, SAME_NAME_MAX) == 0);
  if (!compare_dirs)
    return false;

  char *source_dirname = dir_name(source);
  char *dest_dirname = dir_name(dest);
  struct stat source_dir_stats;
  struct stat dest_dir_stats;
  if (stat(source_dirname, &source_dir_stats) != 0)
    error(1, errno, "%s", source_dirname);
  if (stat(dest_dirname, &dest_dir_stats) != 0)
    error(1, errno, "%s", dest_dirname);

  bool same = false;
  if (source_dir_stats.st_dev == dest_dir_stats.st_dev &&
      source_dir_stats.st_ino == dest_dir_stats.st_ino) {
    if (identical_basenames) {
      same = true;
    } else {
      errno = 0;
      long name_max = pathconf(dest_dirname, _PC_NAME_MAX);
      if (name_max < 0) {
        if (errno != 0)
          error(1, errno, "%s", dest_dirname);
        same = false;  // no limit: the names really differ
      } else {
        size_t limit = static_cast<size_t>(name_max);
        same = limit <= std::min(source_baselen, dest_baselen) &&
               memcmp(source_basename, dest_basename, limit) == 0;
      }
    }
  }
  free(source_dirname);
  free(dest_dirname);
  return same;
}
