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

namespace {

// Takes the place of renameat2 and fails whatever the arguments, as a system without the one-step
// form would, which pushes rename_noreplace onto its other path.
int refuse_flag(int, char const *, int, char const *, unsigned int) {
  errno = EINVAL;
  return -1;
}

class RenameNoreplace : public ScratchFixture {
 protected:
  // The table of calls is global, so a replaced entry would otherwise carry over into the next
  // test.
  void TearDown() override { rename_noreplace_calls = {::renameat2, ::rename}; }

  void write_file(std::string const &rel, char const *content) {
    int fd = open(path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content, strlen(content)), static_cast<ssize_t>(strlen(content)));
    close(fd);
  }
  std::string read_file(std::string const &rel) {
    // Zeroed and read one byte short, so at most 63 bytes come back; the contents used here are
    // far shorter.
    char buf[64] = {0};
    int fd = open(path(rel).c_str(), O_RDONLY);
    if (fd < 0)
      return "<missing>";
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    return std::string(buf, n < 0 ? 0 : n);
  }
};

TEST_F(RenameNoreplace, RenamesOntoAFreeNameAndNeverReplaces) {
  // Both paths must give the same results and the same errno, so the same steps run once for each.
  for (bool one_step : {true, false}) {
    SCOPED_TRACE(one_step ? "one step" : "status check, then rename");
    rename_noreplace_calls.renameat2 = one_step ? ::renameat2 : refuse_flag;
    write_file("from", "moving");
    write_file("taken", "unrelated");
    // The target does not exist, so a check that followed the link would take the name for free.
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);

    EXPECT_EQ(rename_noreplace(path("from").c_str(), path("taken").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    // A dangling link is something under the name too.
    EXPECT_EQ(rename_noreplace(path("from").c_str(), path("dangling").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file("taken"), "unrelated");
    EXPECT_EQ(read_file("from"), "moving");

    EXPECT_EQ(rename_noreplace(path("from").c_str(), path("free").c_str()), 0);
    EXPECT_EQ(read_file("free"), "moving");
    EXPECT_EQ(read_file("from"), "<missing>");

    // "from" was moved away just above, so a missing source must be reported as ENOENT and not as
    // a taken name.
    EXPECT_EQ(rename_noreplace(path("from").c_str(), path("other").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    // Clears the names for the second round, where symlink would otherwise fail on the existing
    // link and "free" would be taken.
    for (char const *name : {"free", "taken", "dangling"})
      unlink(path(name).c_str());
  }
}

// A file system that knows the plain rename but no flags.
int refuse_flags_only(int olddirfd, char const *oldpath, int newdirfd, char const *newpath,
                      unsigned int flags) {
  // Any flag is refused, but a call without flags reaches the real renameat2 and would replace the
  // target. Falling back to that call without checking the name first would lose "taken".
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

TEST_F(RenameNoreplace, WithoutTheFlagATakenNameIsStillRefused) {
  rename_noreplace_calls.renameat2 = refuse_flags_only;
  write_file("from", "moving");
  write_file("taken", "unrelated");
  // Both names are given relative to this descriptor, so the result does not depend on the working
  // directory.
  int dir = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  // Cleared so that the EEXIST seen below comes from this call.
  errno = 0;
  EXPECT_EQ(renameat_noreplace(dir, "from", dir, "taken"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file("taken"), "unrelated");
  EXPECT_EQ(read_file("from"), "moving");
  EXPECT_EQ(renameat_noreplace(dir, "from", dir, "free"), 0);
  EXPECT_EQ(read_file("free"), "moving");
  close(dir);
}

}  // namespace
