// Tests of flushing for --sync: which descriptors are flushed, and that a
// failing flush is reported with its error.
#include "flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

// Inodes are kept rather than descriptor numbers, because a descriptor opened inside a helper is
// out of the test's reach after the call.
std::vector<ino_t> flushed;  // the inodes the fake was asked to flush
int fail_with;               // 0: the fake succeeds

// The call is recorded before the chosen failure is returned, so a flush that fails still shows up
// in the list.
int fake_fsync(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0)
    flushed.push_back(st.st_ino);
  if (fail_with != 0) {
    errno = fail_with;
    return -1;
  }
  return 0;
}

class Flush : public ScratchFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchFixture::SetUp());
    flush_calls.fsync = fake_fsync;
    flushed.clear();
    fail_with = 0;
    ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
    // An O_PATH descriptor can be the starting point for relative names but cannot itself be
    // synced, so the helpers have to open what they flush.
    base = open(dir_.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(base, 0);
  }
  void TearDown() override {
    // The table of calls is shared by the whole process; left in place, the fake would serve later
    // tests too.
    flush_calls.fsync = ::fsync;
    close(base);
  }
  ino_t ino_of(std::string const &rel) {
    struct stat st;
    EXPECT_EQ(lstat(path(rel).c_str(), &st), 0) << rel;
    return st.st_ino;
  }
  int base = -1;
};

TEST_F(Flush, FilesDirectoriesAndParentsAreFlushedRelativeToTheBase) {
  int fd = open(path("a/f").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flush_file(fd), 0);
  EXPECT_EQ(flush_directory(base, "a"), 0);
  char *dir = nullptr;
  EXPECT_EQ(flush_parent(base, "a/f", &dir), 0);
  EXPECT_STREQ(dir, "a");
  free(dir);
  // A one-component name has the base itself as its parent, which is handed back as "." and
  // flushed.
  EXPECT_EQ(flush_parent(base, "a", &dir), 0);
  EXPECT_STREQ(dir, ".");
  free(dir);
  close(fd);
  EXPECT_EQ(flushed, (std::vector<ino_t>{ino_of("a/f"), ino_of("a"), ino_of("a"), ino_of(".")}));
}

TEST_F(Flush, AFailingFlushIsTheResult) {
  int fd = open(path("a/f").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct Case {
    char const *what;
    int error;
  } const cases[] = {{"an I/O error", EIO}, {"no space", ENOSPC}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    fail_with = c.error;
    // A value left by an earlier call could otherwise pass for the reported error.
    errno = 0;
    EXPECT_EQ(flush_file(fd), -1);
    EXPECT_EQ(errno, c.error);
    errno = 0;
    EXPECT_EQ(flush_directory(base, "a"), -1);
    EXPECT_EQ(errno, c.error);
    char *dir = nullptr;
    EXPECT_EQ(flush_parent(base, "a/f", &dir), -1);
    EXPECT_EQ(errno, c.error);
    free(dir);
  }
  close(fd);
  // A directory that cannot be opened is not flushed at all.
  fail_with = 0;
  // Drops what the failing flushes recorded, so that an empty list proves that no flush was tried.
  flushed.clear();
  EXPECT_EQ(flush_directory(base, "missing"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(flushed.empty());
}

}  // namespace
