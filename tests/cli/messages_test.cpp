// Failure messages name the real cause: the system error of the step that
// failed, and the whole operand that could not be read as an id.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "safety.h"

namespace {

class Messages : public SafetyTest {};

// Root is needed for the two tmpfs mounts and for running one case as another user.
TEST_F(Messages, DirectoryCreationFailureGivesTheSystemError) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  make_dir("p", 0755);
  make_dir("ro");
  make_dir("full");
  TmpfsMount read_only(path("ro"), "size=64k");
  // With only 4 inodes allowed, a few empty files use them up while there is still room for data,
  // so creating a directory fails for want of an inode.
  TmpfsMount no_inodes(path("full"), "size=64k,nr_inodes=4");
  SKIP_OR_ASSERT_MOUNTED(read_only);
  SKIP_OR_ASSERT_MOUNTED(no_inodes);
  ASSERT_TRUE(read_only.remount_read_only()) << strerror(errno);
  ASSERT_NO_FATAL_FAILURE(use_up_inodes("full"));

  struct Case {
    char const *dir;
    bool as_nobody;
    std::string err;
  } const cases[] = {
      {"p/X", true, "tarvel: cannot create directory 'p/X': Permission denied\n"},
      {"ro/X", false, "tarvel: cannot create directory 'ro/X': Read-only file system\n"},
      {"full/X", false, "tarvel: cannot create directory 'full/X': No space left on device\n"},
  };
  for (auto const &c : cases) {
    // Only the case for p/X gives up root, since root would pass the permission check on a
    // directory with mode 0755.
    RunResult r = run({"-d", c.dir}, c.as_nobody ? as_nobody() : RunOptions{});
    EXPECT_EQ(r.status, 1) << c.dir;
    EXPECT_EQ(r.out, "") << c.dir;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(exists(c.dir)) << c.dir;
  }
  // "full" is left out here because the files that used up its inodes are still in it.
  EXPECT_EQ(names_in("p"), std::vector<std::string>{});
  EXPECT_EQ(names_in("ro"), std::vector<std::string>{});
}

// Each id starts with digits that a lenient parser could take: 12 from "12abc", 1 or 1000 from
// "1e3". The program has to refuse the operand and quote it whole.
TEST_F(Messages, NumericIdsAreWholeNumbers) {
  write_file("a", "alpha\n");
  struct Case {
    char const *option;
    char const *id;
    std::string err;
  } const cases[] = {
      {"-o", "08", "tarvel: invalid user '08'\n"},
      {"-o", "1e3", "tarvel: invalid user '1e3'\n"},
      {"-o", "12abc", "tarvel: invalid user '12abc'\n"},
      {"-g", "08", "tarvel: invalid group '08'\n"},
  };
  for (auto const &c : cases) {
    RunResult r = run({c.option, c.id, "a", "x"});
    EXPECT_EQ(r.status, 1) << c.option << " " << c.id;
    EXPECT_EQ(r.out, "") << c.option << " " << c.id;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(exists("x")) << c.option << " " << c.id;
    // If a run wrongly made x, it is removed so that the next case does not fail for it too.
    remove_tree(path("x"));
  }
  EXPECT_EQ(read_file("a"), "alpha\n");
}

}  // namespace
