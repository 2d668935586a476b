// Tests of renaming without replacing: on the real file system, and on one
// that refuses the one-step form, where a status check stands in for it.
#include "rename-noreplace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "scratch.h"
#include "whole_file.h"

namespace {

// A kernel that knows no flags: every call with one fails with EINVAL.
int refuse_flags(int olddirfd, char const *oldpath, int newdirfd, char const *newpath,
                 unsigned int flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(olddirfd, oldpath, newdirfd, newpath, 0);
}

class RenameNoreplace : public ScratchFixture {
 protected:
  void TearDown() override { rename_noreplace_calls = {::renameat2}; }
};

TEST_F(RenameNoreplace, RenamesOntoAFreeNameAndNeverReplaces) {
  int dir_fd = open(dir_.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0);
  for (bool one_step : {true, false}) {
    SCOPED_TRACE(one_step ? "one step" : "status check, then rename");
    rename_noreplace_calls.renameat2 = one_step ? ::renameat2 : refuse_flags;
    write_file(path("from"), "moving");
    write_file(path("taken"), "unrelated");
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);

    EXPECT_EQ(renameat_noreplace(dir_fd, "from", dir_fd, "taken"), -1);
    EXPECT_EQ(errno, EEXIST);
    // A dangling link is something under the name too.
    EXPECT_EQ(renameat_noreplace(dir_fd, "from", dir_fd, "dangling"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(path("taken")), "unrelated");
    EXPECT_EQ(read_file(path("from")), "moving");

    EXPECT_EQ(renameat_noreplace(dir_fd, "from", dir_fd, "free"), 0);
    EXPECT_EQ(read_file(path("free")), "moving");
    EXPECT_EQ(read_file(path("from")), "<missing>");

    EXPECT_EQ(renameat_noreplace(dir_fd, "from", dir_fd, "other"), -1);
    EXPECT_EQ(errno, ENOENT);
    for (char const *name : {"free", "taken", "dangling"})
      unlink(path(name).c_str());
  }
  close(dir_fd);
}

}  // namespace
