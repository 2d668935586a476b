// A 32-byte digest as the unit tests compare it: 64 lower-case hex digits,
// as published test vectors write it.
#ifndef TARVEL_TESTS_SUPPORT_HEX_DIGEST_H
#define TARVEL_TESTS_SUPPORT_HEX_DIGEST_H

#include <string>

// DIGEST, the 32 bytes of a SHA-256 digest, as 64 lower-case hex digits.
inline std::string hex_digest(unsigned char const digest[32]) {
  static char const kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 32; i++) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0xf];
  }
  return text;
}

#endif
