// Tests of the string hash.
#include "hash-pjw.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(HashPjw, EmptyStringIsZeroForEveryTableSize) {
  for (size_t size : {size_t{1}, size_t{7}, size_t{11}, size_t{1000}, SIZE_MAX})
    EXPECT_EQ(hash_pjw("", size), 0u) << size;
}

TEST(HashPjw, KnownValues) {
  struct Case {
    char const *string;
    size_t tablesize, hash;
  } const cases[] = {
      {"a", 1000, 97},
      {"ab", SIZE_MAX, (97u << 9) + 98},
      {"ab", 1000, ((97u << 9) + 98) % 1000},
      // Bytes from 0x80 up count as negative: 2^64 - 128.
      {"\x80", 1000, 488},
      {"a\xff", SIZE_MAX, (97u << 9) - 1},
      // Eight rotations by 9 bits wrap around the 64-bit value.
      {"abcdefgh", SIZE_MAX, 0x988c66432998ce98u},
  };
  for (auto const &c : cases)
    EXPECT_EQ(hash_pjw(c.string, c.tablesize), c.hash) << c.string;
}

TEST(HashPjw, ResultIsBelowTableSize) {
  for (size_t size : {size_t{1}, size_t{2}, size_t{79}, size_t{131}})
    EXPECT_LT(hash_pjw("some/longer/file name", size), size);
}

}  // namespace
