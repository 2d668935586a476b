// The name of a file relative to a directory, by components.
#include "relative-name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RelativeName, ByComponents) {
  // Each directory component that is not shared costs one "..". Names match by whole components,
  // so /stage and /st share nothing. The last component of the file is kept even when both names
  // are equal, which is why /a/b seen from /a/b is ../b.
  struct Case {
    char const *dir, *file, *relative;
  } const cases[] = {
      {"/usr/lib", "/usr/lib/libfoo.so.1", "libfoo.so.1"},
      {"/usr/bin", "/usr/lib/prog", "../lib/prog"},
      {"/usr/local/bin", "/opt/app/bin/tool", "../../../opt/app/bin/tool"},
      {"/", "/etc/motd", "etc/motd"},
      {"/usr", "/usr/lib/x/y", "lib/x/y"},
      {"/a/b", "/a/b", "../b"},
      {"/a", "/a", "../a"},
      {"/stage/lib", "/st/lib/f", "../../st/lib/f"},
      {"/st/lib", "/stage/lib/f", "../../stage/lib/f"},
      {"//usr//lib/", "/usr/lib//libfoo.so.1", "libfoo.so.1"},
      {"/a/b/c", "/a/f", "../../f"},
  };
  for (auto const &c : cases) {
    std::string relative;
    ASSERT_TRUE(relative_file_name(c.dir, c.file, &relative)) << c.dir << " " << c.file;
    EXPECT_EQ(relative, c.relative) << c.dir << " " << c.file;
  }
}

// Both names must start with a slash, and the file needs at least one component: "/" is refused as
// the file, though it is accepted as the directory above.
TEST(RelativeName, RefusesNamesThatAreNotAbsolute) {
  std::string relative = "untouched";
  for (auto const &[dir, file] :
       {std::pair{"usr", "/usr/f"}, {"/usr", "f"}, {"", "/f"}, {"/usr", "/"}, {"/usr", ""}})
    EXPECT_FALSE(relative_file_name(dir, file, &relative)) << dir << " " << file;
}

}  // namespace
