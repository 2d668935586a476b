// Reading back a field of a metalog line, for the tests and the fuzz target
// that check what the program writes: which bytes must be escaped, and the
// bytes an escaped field stands for.
#ifndef TARVEL_TESTS_SUPPORT_MTREE_FIELD_H
#define TARVEL_TESTS_SUPPORT_MTREE_FIELD_H

#include <cstring>
#include <string>

// Whether a metalog writes BYTE as an escape: a reader takes it for the end
// of a field or line, an escape, a comment or a pattern.
inline bool is_escaped(unsigned char byte) {
  return byte < '!' || byte > '~' || std::strchr("\\#*?[", byte) != nullptr;
}

// The bytes that FIELD escapes, unescaping each backslash and three octal
// digits into *BYTES; false when FIELD holds a byte that should have been
// escaped or a backslash not followed by three octal digits.
inline bool unescape_field(std::string const &field, std::string *bytes) {
  bytes->clear();
  for (size_t i = 0; i < field.size(); i++) {
    unsigned char const byte = static_cast<unsigned char>(field[i]);
    if (byte != '\\') {
      if (is_escaped(byte))
        return false;
      *bytes += field[i];
      continue;
    }
    if (i + 3 >= field.size())
      return false;
    int value = 0;
    for (size_t k = 1; k <= 3; k++) {
      char const digit = field[i + k];
      if (digit < '0' || digit > '7')
        return false;
      value = value * 8 + (digit - '0');
    }
    if (value > 0377)
      return false;
    *bytes += static_cast<char>(value);
    i += 3;
  }
  return true;
}

#endif
