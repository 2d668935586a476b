// Flushing a placed file, and the directory that holds its name, for --sync.
#include "flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "dirname.h"

struct flush_calls flush_calls = {::fsync, ::syncfs};

int flush_file(int fd) {
  return flush_calls.fsync(fd);
}

int flush_directory(int base, char const *dir) {
  int fd = openat(base, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  int result = flush_calls.fsync(fd);
  int saved_errno = errno;
  close(fd);
  errno = saved_errno;
  return result;
}

int flush_parent(int base, char const *name, char **dir) {
  *dir = mdir_name(name);
  // *DIR is set before this test, so the caller may free it on every return, null included.
  if (*dir == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  return flush_directory(base, *dir);
}

int flush_new_directory(int base, char const *name) {
  char *dir;
  int result = flush_parent(base, name, &dir);
  int saved_errno = errno;
  free(dir);
  errno = saved_errno;
  // Only a refused open leads to the fallback, as for a parent with write and search permission
  // but no read permission (mode 0300); other errors, such as ENOMEM, go back as they are.
  if (result == 0 || errno != EACCES) {
    return result;
  }
  int fd = openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // The caller sees the parent's refusal, not whatever stopped this second open.
    errno = EACCES;
    return -1;
  }
  result = flush_calls.syncfs(fd);
  saved_errno = errno;
  close(fd);
  errno = saved_errno;
  return result;
}
