#include "link-target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "error.h"
#include "i18n.h"
#include "metalog.h"
#include "pinned-name.h"
#include "quotearg.h"
#include "relative-name.h"

namespace {

// The real path of the directory open on FD, or "" with errno set.
std::string real_directory(int fd) {
  char *path = metalog_directory_path(fd);
  if (path == nullptr)
    return "";
  std::string real(path);
  free(path);
  return real;
}

// The real path of SOURCE's directory with its remaining components (its
// last one at least) added by their text. Returns "" with errno set.
std::string source_path(char const *source) {
  std::vector<std::string> parts = name_components(source);
  std::string start = source[0] == '/' ? "/" : ".";
  // The longest leading part of the directory that exists is asked for its
  // real path; only what is missing below it is taken by its text.
  size_t known = parts.empty() ? 0 : parts.size() - 1;
  std::string real;
  for (;;) {
    std::string dir = start;
    for (size_t i = 0; i < known; i++)
      dir += "/" + parts[i];
    int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (0 <= fd) {
      real = real_directory(fd);
      int saved_errno = errno;
      close(fd);
      if (real.empty()) {
        errno = saved_errno;
        return "";
      }
      break;
    }
    if (errno != ENOENT || known == 0)
      return "";
    known--;
  }
  std::string rest;
  for (size_t i = known; i < parts.size(); i++)
    rest += parts[i] + "/";
  return lexically_absolute(rest, real);
}

}  // namespace

bool relative_link_target(char const *source, struct pinned_name const *dst, std::string *target) {
  std::string dir;
  if (dst->dir_fd < 0) {
    errno = dst->dir_errno;
  } else {
    dir = real_directory(dst->dir_fd);
  }
  if (dir.empty()) {
    error(0, errno, _("cannot stat %s"), quote(dst->name));
    return false;
  }
  std::string file = source_path(source);
  if (file.empty()) {
    error(0, errno, _("cannot stat %s"), quote(source));
    return false;
  }
  if (!relative_file_name(dir, file, target)) {
    error(0, EINVAL, _("cannot stat %s"), quote(source));
    return false;
  }
  return true;
}
