// Renames that never lose a file: to a free name only, by exchange; and the plain rename.
#include "rename-noreplace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

struct rename_noreplace_calls rename_noreplace_calls = {::renameat2};

namespace {

// Where the kernel does not know RENAME_NOREPLACE: whether TO (relative to
// TO_DIR) is free, by a status check that does not follow a final link, just
// before the plain rename. Returns 0, or -1 with errno (EEXIST when taken).
int check_free(int to_dir, char const *to) {
  struct stat st;
  if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return errno == ENOENT ? 0 : -1;
}

}  // namespace

int renameat_noreplace(int from_dir, char const *from, int to_dir, char const *to) {
  if (rename_noreplace_calls.renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // EINVAL is the answer of a file system that does not know the flag; any
  // other answer, EEXIST included, is the result.
  if (errno != EINVAL || check_free(to_dir, to) != 0) {
    return -1;
  }
  return renameat_replace(from_dir, from, to_dir, to);
}

int renameat_exchange(int a_dir, char const *a, int b_dir, char const *b) {
  return rename_noreplace_calls.renameat2(a_dir, a, b_dir, b, RENAME_EXCHANGE);
}

int renameat_replace(int from_dir, char const *from, int to_dir, char const *to) {
  return rename_noreplace_calls.renameat2(from_dir, from, to_dir, to, 0);
}
