#include "scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int const kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Remove the entries of the directory open on FD up to its first
// subdirectory, whose name goes to *SUBDIR (left empty when there is none).
// Returns false with errno set when an entry could not be removed.
bool remove_files_before_subdir(int fd, std::string *subdir) {
  int list_fd = openat(fd, ".", kDirFlags);
  if (list_fd < 0)
    return false;
  DIR *dir = fdopendir(list_fd);
  if (!dir) {
    close(list_fd);
    return false;
  }
  bool ok = true;
  while (struct dirent *entry = readdir(dir)) {
    char const *name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
      continue;
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      *subdir = name;
      break;
    }
    if (unlinkat(fd, name, 0) != 0) {
      ok = false;
      break;
    }
  }
  int saved_errno = errno;
  closedir(dir);
  errno = saved_errno;
  return ok;
}

}  // namespace

bool remove_tree(std::string const &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return errno == ENOENT;
  if (!S_ISDIR(st.st_mode))
    return unlink(path.c_str()) == 0;

  // A test may have taken away search, read or write permission anywhere.
  chmod(path.c_str(), S_IRWXU);
  int fd = open(path.c_str(), kDirFlags);
  if (fd < 0)
    return false;
  std::vector<std::string> below;  // the components from PATH down to FD
  for (;;) {
    std::string subdir;
    if (!remove_files_before_subdir(fd, &subdir))
      break;
    if (!subdir.empty()) {
      fchmodat(fd, subdir.c_str(), S_IRWXU, 0);
      int child_fd = openat(fd, subdir.c_str(), kDirFlags);
      if (child_fd < 0)
        break;
      close(fd);
      fd = child_fd;
      below.push_back(subdir);
      continue;
    }
    if (below.empty()) {
      close(fd);
      return rmdir(path.c_str()) == 0;
    }
    // Emptied: go back up and remove it.
    int parent_fd = openat(fd, "..", kDirFlags);
    if (parent_fd < 0)
      break;
    close(fd);
    fd = parent_fd;
    if (unlinkat(fd, below.back().c_str(), AT_REMOVEDIR) != 0)
      break;
    below.pop_back();
  }
  int saved_errno = errno;
  close(fd);
  errno = saved_errno;
  return false;
}

ScratchDir::ScratchDir(std::string const &parent) {
  std::string templ = parent + "/tarvel-test-XXXXXX";
  if (mkdtemp(templ.data())) {
    path_ = templ;
    // Searchable by everyone, so that a test may work there as another user.
    chmod(path_.c_str(), 0755);
  }
}

ScratchDir::~ScratchDir() {
  if (!path_.empty() && !remove_tree(path_))
    ADD_FAILURE() << "cannot remove " << path_ << ": " << strerror(errno);
}

int mode_of(std::string const &name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0)
    return -1;
  return st.st_mode & 07777;
}

struct stat lstat_of(std::string const &path) {
  struct stat st;
  memset(&st, 0, sizeof st);
  lstat(path.c_str(), &st);
  return st;
}

bool is_directory(std::string const &name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::pair<off_t, off_t>> data_segments(std::string const &path) {
  std::vector<std::pair<off_t, off_t>> segments;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return segments;
  for (off_t next = 0;;) {
    off_t data = lseek(fd, next, SEEK_DATA);
    if (data < 0)
      break;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    segments.emplace_back(data, hole);
    next = hole;
  }
  close(fd);
  return segments;
}
