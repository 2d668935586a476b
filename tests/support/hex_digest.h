// A 32-byte digest as the unit tests compare it: 64 lower-case hex digits,
// as published test vectors write it; and the digest of a message made in
// one piece, which the tests hold the program's digests to.
#ifndef TARVEL_TESTS_SUPPORT_HEX_DIGEST_H
#define TARVEL_TESTS_SUPPORT_HEX_DIGEST_H

#include <gtest/gtest.h>

#include <string>

#include "sha256.h"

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

// The SHA-256 digest of MESSAGE, hashed in one piece, as hex_digest writes it.
inline std::string digest_of(std::string const &message) {
  struct sha256_ctx ctx;
  EXPECT_EQ(sha256_init(&ctx), 0) << "the digest library cannot be loaded";
  sha256_update(&ctx, message.data(), message.size());
  unsigned char digest[32];
  sha256_final(&ctx, digest);
  return hex_digest(digest);
}

#endif
