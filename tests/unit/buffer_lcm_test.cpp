#include "buffer-lcm.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct LcmCase {
  size_t a;
  size_t b;
  size_t lcm_max;
  size_t expected;
};

TEST(BufferLcm, ChoosesCommonMultipleWithinLimitElseFirstSize) {
  size_t const big = SIZE_MAX;
  LcmCase const cases[] = {
      {0, 0, big, 8192},                           // nothing known: the fallback
      {0, 0, 100, 100},                            // fallback cut to the limit
      {0, 4096, big, 4096},                        // only the second size known
      {0, 300, 100, 100},                          // ... cut to the limit
      {4096, 0, big, 4096},                        // only the first size known
      {65536, 65536, big, 65536},                  // equal sizes
      {4096, 6144, big, 12288},                    // true least common multiple
      {6144, 4096, big, 12288},                    // symmetric
      {65536, 98304, 100000, 65536},               // multiple above the limit: the first size
      {200000, 3, 100000, 100000},                 // first size above the limit: the limit
      {12288, 12288, 12288, 12288},                // exactly at the limit
      {size_t{1} << 63, 3, big, size_t{1} << 63},  // product wraps around: the first size
      {7, 5, big, 35},
  };
  for (LcmCase const &c : cases) {
    EXPECT_EQ(buffer_lcm(c.a, c.b, c.lcm_max), c.expected)
        << "a=" << c.a << " b=" << c.b << " max=" << c.lcm_max;
  }
}

}  // namespace
