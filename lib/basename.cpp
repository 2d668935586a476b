// The last component of a file name and its length, by text alone.
#include "basename.h"

#include <cstring>

char *last_component(char const *name) {
  char const *base = name;
  while (*base == '/')
    base++;
  bool last_was_slash = false;
  for (char const *p = base; *p != '\0'; p++) {
    if (*p == '/') {
      last_was_slash = true;
    } else if (last_was_slash) {
      // A component starts only where text follows a slash, so "a/b//" gives "b//".
      base = p;
      last_was_slash = false;
    }
  }
  return const_cast<char *>(base);
}

size_t base_len(char const *name) {
  size_t len = strlen(name);
  while (len > 1 && name[len - 1] == '/')
    len--;
  return len;
}
