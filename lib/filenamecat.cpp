// Joining a directory name and a file name with exactly one separator.
#include "filenamecat.h"

#include <cstdlib>
#include <cstring>

#include "basename.h"
#include "xalloc-die.h"

char *mfile_name_concat(char const *dir, char const *base, char **base_in_result) {
  char const *dirbase = last_component(dir);
  size_t dirbaselen = base_len(dirbase);
  size_t dirlen = dirbase - dir + dirbaselen;
  // "/" and "" need no separator; neither does a component that ends in one.
  bool need_separator = dirbaselen != 0 && dirbase[dirbaselen - 1] != '/';

  bool base_had_slash = *base == '/';
  while (*base == '/')
    base++;
  size_t baselen = strlen(base);

  char *result = static_cast<char *>(malloc(dirlen + need_separator + baselen + 1));
  if (result == nullptr)
    return nullptr;
  char *p = static_cast<char *>(memcpy(result, dir, dirlen)) + dirlen;
  if (need_separator)
    *p++ = '/';
  // One byte early, at the slash that stands for BASE's own, when there is
  // one: with an empty directory part the result starts with BASE.
  if (base_in_result != nullptr)
    *base_in_result = p - (base_had_slash && p != result);
  memcpy(p, base, baselen);
  p[baselen] = '\0';
  return result;
}

char *file_name_concat(char const *dir, char const *base, char **base_in_result) {
  char *result = mfile_name_concat(dir, base, base_in_result);
  if (result == nullptr)
    xalloc_die();
  return result;
}
