// Tests of the content comparison of -C: equal bytes to the end, nothing
// less; a source that cannot be read is a difference.
#include "compare.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "scratch.h"
#include "whole_file.h"

namespace {

class SameContent : public ScratchFixture {
 protected:
  void write(std::string const &name, std::string const &data) { write_file(path(name), data); }
};

// The pattern i * 7 alone repeats every 256 bytes, which would make the blocks of a large file
// identical. The term i / 4093 shifts it along the file, so data compared at the wrong offset is
// noticed.
std::string bytes(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; i++)
    data[i] = static_cast<char>(seed + i * 7 + i / 4093);
  return data;
}

TEST_F(SameContent, EqualToTheLastByteAndNothingLess) {
  size_t const block = 512 * 1024;
  // Two full blocks and a tail of 100 bytes, 1048676 in all, so a comparison in steps of this size
  // must also handle a short last step.
  std::string const big = bytes(2 * block + 100, 'a');
  std::string last_differs = big;
  last_differs.back() ^= 1;
  std::string block_end_differs = big;
  // Changes offset 524287, the last byte before the first block boundary, where an off-by-one in
  // the length compared would miss it.
  block_end_differs[block - 1] ^= 1;
  struct Case {
    char const *what;
    std::string a, b;
    bool same;
  } const cases[] = {
      {"both empty", "", "", true},
      {"small and equal", "abc", "abc", true},
      {"large and equal", big, big, true},
      {"exactly one block, equal", big.substr(0, block), big.substr(0, block), true},
      {"last byte differs", big, last_differs, false},
      {"last byte of the first block differs", big, block_end_differs, false},
      {"destination shorter", big, big.substr(0, big.size() - 1), false},
      {"destination longer", big, big + "x", false},
      {"destination empty", "abc", "", false},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    write("a", c.a);
    write("b", c.b);
    int a_fd = open(path("a").c_str(), O_RDONLY);
    int b_fd = open(path("b").c_str(), O_RDONLY);
    ASSERT_GE(a_fd, 0);
    ASSERT_GE(b_fd, 0);
    EXPECT_EQ(have_same_content(a_fd, b_fd), c.same);
    close(a_fd);
    close(b_fd);
  }
}

TEST_F(SameContent, SourceThatCannotBeReadIsADifference) {
  // The other file is empty on purpose: a failed read mistaken for the end of the source would
  // make the two look equal.
  write("b", "");
  struct Case {
    char const *what;
    char const *source;
  } const cases[] = {
      {"a directory", "."},
      {"memory that cannot be read", "/proc/self/mem"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    // Both sources open without error and fail only when read: a directory gives EISDIR, and the
    // memory file starts at address 0, which is not mapped.
    int a_fd = open(c.source[0] == '/' ? c.source : dir_.c_str(), O_RDONLY);
    int b_fd = open(path("b").c_str(), O_RDONLY);
    ASSERT_GE(a_fd, 0);
    ASSERT_GE(b_fd, 0);
    EXPECT_FALSE(have_same_content(a_fd, b_fd));
    close(a_fd);
    close(b_fd);
  }
}

}  // namespace
