// The directory part of a file name, by text alone.
#include "dirname.h"

#include <cstdlib>
#include <cstring>

#include "xalloc-die.h"

size_t dir_len(char const *name) {
  size_t prefix_length = name[0] == '/' ? 1 : 0;
  size_t length = last_component(name) - name;
  // Drops the slashes before the last component but keeps a leading one: "a//b" goes from 3 to 1,
  // "//a" from 2 to 1.
  while (length > prefix_length && name[length - 1] == '/')
    length--;
  return length;
}

char *mdir_name(char const *name) {
  size_t length = dir_len(name);
  bool append_dot = length == 0;
  // The flag adds one byte when true, so "b" gets two: the dot and the terminator.
  char *dir = static_cast<char *>(malloc(length + append_dot + 1));
  if (dir == nullptr)
    return nullptr;
  memcpy(dir, name, length);
  if (append_dot)
    dir[length++] = '.';
  dir[length] = '\0';
  return dir;
}

char *dir_name(char const *name) {
  char *dir = mdir_name(name);
  if (dir == nullptr)
    xalloc_die();
  return dir;
}
