// Tests of the textual file-name helpers and of same_name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "basename.h"
#include "dirname.h"
#include "filenamecat.h"
#include "same.h"
#include "scratch.h"

namespace {

// Trailing slashes stay in the last component but are left out of base_len: "a/b//" gives "b//"
// with a length of 1. Names made of slashes alone have an empty last component and "/" as their
// directory.
TEST(FileNameHelpers, SplitTable) {
  struct Case {
    char const *name, *last, *dir;
    // dir_len counts only bytes taken from the name itself, so "a" has 0 although dir_name
    // supplies "." for it.
    size_t base_len_of_last, dir_len;
  } const cases[] = {
      {"a/b", "b", "a", 1, 1}, {"a/b/", "b/", "a", 1, 1}, {"a//b", "b", "a", 1, 1},
      {"/a", "a", "/", 1, 1},  {"//a", "a", "/", 1, 1},   {"a", "a", ".", 1, 0},
      {"/", "", "/", 0, 1},    {"", "", ".", 0, 0},       {"a/b//", "b//", "a", 1, 1},
      {"///", "", "/", 0, 1},
  };
  for (auto const &c : cases) {
    EXPECT_STREQ(last_component(c.name), c.last) << c.name;
    EXPECT_EQ(base_len(last_component(c.name)), c.base_len_of_last) << c.name;
    EXPECT_EQ(dir_len(c.name), c.dir_len) << c.name;
    // dir_name hands over an allocated string that the caller must free.
    char *dir = dir_name(c.name);
    EXPECT_STREQ(dir, c.dir) << c.name;
    free(dir);
  }
}

// The join puts in a slash only where one is needed: "a//" and "b" give "a/b", and an empty
// directory adds none. Leading slashes of the directory survive, so "//" and "a" give "//a".
TEST(FileNameHelpers, JoinTable) {
  struct Case {
    char const *dir, *base, *joined;
  } const cases[] = {
      {"a", "b", "a/b"},     {"a/", "b", "a/b"}, {"a//", "b", "a/b"}, {"/", "b", "/b"},
      {"", "b", "b"},        {".", "b", "./b"},  {"a", "/b", "a/b"},  {"a", "", "a/"},
      {"d//", "x/", "d/x/"}, {"//", "a", "//a"},
  };
  for (auto const &c : cases) {
    char *joined = file_name_concat(c.dir, c.base, nullptr);
    EXPECT_STREQ(joined, c.joined) << c.dir << " + " << c.base;
    free(joined);
  }
}

TEST(FileNameHelpers, JoinReportsWhereBaseStarts) {
  char *base_in_result;
  char *joined = file_name_concat("dir", "/name", &base_in_result);
  EXPECT_STREQ(joined, "dir/name");
  EXPECT_EQ(base_in_result - joined, 3);  // one byte early: BASE began with a slash
  free(joined);
  // Without a leading slash in the base, the position lies after the inserted slash: 3 bytes of
  // "dir" plus 1.
  joined = file_name_concat("dir", "name", &base_in_result);
  EXPECT_EQ(base_in_result - joined, 4);
  free(joined);
}

TEST(FileNameHelpers, JoinReportsWhereBaseStartsWithinTheResult) {
  struct Case {
    char const *dir, *base, *joined;
    // For "/" and "/name" this is 0, because the directory's only slash doubles as the base's. For
    // "a/" and "//b" it is 1, the slash just before "b".
    ptrdiff_t base_offset;
  } const cases[] = {
      {"", "/name", "name", 0},  // no byte before the name to point at
      {"", "name", "name", 0},  {"/", "/name", "/name", 0}, {"/", "name", "/name", 1},
      {"//", "/a", "//a", 1},   {"a/", "//b", "a/b", 1},    {"a", "", "a/", 2},
  };
  for (auto const &c : cases) {
    char *base_in_result = nullptr;
    char *joined = file_name_concat(c.dir, c.base, &base_in_result);
    EXPECT_STREQ(joined, c.joined) << c.dir << " + " << c.base;
    EXPECT_EQ(base_in_result - joined, c.base_offset) << c.dir << " + " << c.base;
    free(joined);
  }
}

class SameName : public ScratchFixture {
 protected:
  std::filesystem::path root;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchFixture::SetUp());
    root = dir_;
    std::filesystem::create_directories(root / "a");
    std::filesystem::create_directories(root / "b");
    std::filesystem::create_directory_symlink("a", root / "link");
  }
  std::string at(char const *rel) { return (root / rel).string(); }
};

// The names x and y are never created, so the results depend on the directories and on the text of
// the last components.
TEST_F(SameName, ComparesDirectoriesOnlyForEqualLastComponents) {
  EXPECT_TRUE(same_name(at("a/x").c_str(), at("a/./x").c_str()));
  EXPECT_TRUE(same_name(at("a/x").c_str(), at("link/x").c_str()));
  EXPECT_FALSE(same_name(at("a/x").c_str(), at("b/x").c_str()));
  EXPECT_FALSE(same_name(at("a/x").c_str(), at("a/y").c_str()));
  EXPECT_TRUE(same_name(at("a/x/").c_str(), at("a/x").c_str()));
}

TEST_F(SameName, LongNamesCutByTheFileSystemMatch) {
  // With one more digit each name has 256 bytes, so the two differ only in the byte past the
  // limit.
  std::string prefix(255, 'n');
  std::string one = at("a/") + prefix + "1";
  std::string two = at("a/") + prefix + "2";
  // The directory's limit is 255 bytes, and both agree that far.
  EXPECT_TRUE(same_name(one.c_str(), two.c_str()));
  std::string other = at("b/") + prefix + "2";
  EXPECT_FALSE(same_name(one.c_str(), other.c_str()));
}

TEST_F(SameName, MissingDirectoryIsFatal) {
  // The call ends its process with status 1, so gtest runs it in a child and looks for "none" in
  // the child's error output.
  EXPECT_EXIT(same_name(at("none/x").c_str(), at("a/x").c_str()), ::testing::ExitedWithCode(1),
              "none");
}

}  // namespace
