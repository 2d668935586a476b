// A shift-and-add string hash: cheap, and spreads names that differ late in the
// string as well as early.
#include "hash-pjw.h"

#include <climits>

size_t hash_pjw(char const *string, size_t tablesize) {
  size_t const width = CHAR_BIT * sizeof(size_t);
  size_t h = 0;
  for (char const *p = string; *p; p++) {
    // Bytes count as signed 8-bit values, so names with bytes from 0x80 up hash the
    // same wherever the program runs, whatever the signedness of plain char.
    signed char byte = static_cast<signed char>(*p);
    h = ((h << 9) | (h >> (width - 9))) + static_cast<size_t>(byte);
  }
  return h % tablesize;
}
