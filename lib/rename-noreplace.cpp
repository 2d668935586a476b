#include "rename-noreplace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

struct rename_noreplace_calls rename_noreplace_calls = {::renameat2, ::rename};

int rename_noreplace(char const *from, char const *to) {
  if (rename_noreplace_calls.renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // EINVAL is the answer of a file system that does not know the flag; any
  // other answer, EEXIST included, is the result.
  if (errno != EINVAL) {
    return -1;
  }
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) {
    return -1;
  }
  return rename_noreplace_calls.rename(from, to);
}

int renameat_noreplace(int from_dir, char const *from, int to_dir, char const *to) {
  if (rename_noreplace_calls.renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL) {
    return -1;
  }
  struct stat st;
  if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) {
    return -1;
  }
  return rename_noreplace_calls.renameat2(from_dir, from, to_dir, to, 0);
}

int renameat_exchange(int a_dir, char const *a, int b_dir, char const *b) {
  return rename_noreplace_calls.renameat2(a_dir, a, b_dir, b, RENAME_EXCHANGE);
}

int renameat_replace(int from_dir, char const *from, int to_dir, char const *to) {
  return rename_noreplace_calls.renameat2(from_dir, from, to_dir, to, 0);
}
