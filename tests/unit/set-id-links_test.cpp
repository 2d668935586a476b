// Tests of taking the set-ID bits off a file with other links: only a
// regular file with a set-ID bit and another link changes, only in those
// bits, never through a symbolic link, with or without /proc.
#include "set-id-links.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "scratch.h"

namespace {

class SetIdLinks : public ScratchFixture {
 protected:
  void make_file(char const *name, mode_t mode, bool linked) {
    std::string p = path(name);
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(close(fd), 0);
    ASSERT_EQ(chmod(p.c_str(), mode), 0) << name;
    if (linked) {
      ASSERT_EQ(link(p.c_str(), (p + ".link").c_str()), 0) << name;
    }
  }
};

TEST_F(SetIdLinks, OnlyLinkedSetIdFilesLoseTheirSetIdBits) {
  struct Case {
    char const *name;
    mode_t mode;
    bool linked;
    mode_t after;
  } const cases[] = {
      {"suid", 04755, true, 0755},    {"sgid", 02711, true, 0711},     {"both", 06750, true, 0750},
      {"sticky", 05755, true, 01755}, {"single", 04755, false, 04755}, {"plain", 0755, true, 0755},
  };
  int dir_fd = open(dir_.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0);
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(make_file(c.name, c.mode, c.linked));
    EXPECT_EQ(drop_set_id_of_linked_at(dir_fd, c.name), 0);
    EXPECT_EQ(mode_of(path(c.name)), static_cast<int>(c.after));
  }
  // A link to a linked set-ID file is not followed; no file is nothing to do.
  ASSERT_NO_FATAL_FAILURE(make_file("target", 04755, true));
  ASSERT_EQ(symlink("target", path("symlink").c_str()), 0);
  EXPECT_EQ(drop_set_id_of_linked_at(dir_fd, "symlink"), 0);
  EXPECT_EQ(mode_of(path("target")), 04755);
  EXPECT_EQ(drop_set_id_of_linked_at(dir_fd, "missing"), 0);
  close(dir_fd);
}

TEST_F(SetIdLinks, WithoutProcTheFileIsOpenedWithoutFollowingALink) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to hide /proc";
  ASSERT_NO_FATAL_FAILURE(make_file("prog", 04755, true));
  ASSERT_NO_FATAL_FAILURE(make_file("target", 04755, true));
  ASSERT_EQ(symlink("target", path("symlink").c_str()), 0);
  std::string dir = dir_;
  ChildResult r = run_in_child([&] {
    // /proc is hidden only in this child's mount namespace.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") != 0)
      return 2;
    int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY);
    bool ok = 0 <= dir_fd && drop_set_id_of_linked_at(dir_fd, "prog") == 0 &&
              drop_set_id_of_linked_at(dir_fd, "symlink") == 0;
    return ok ? 0 : 1;
  });
  if (r.status == 2)
    GTEST_SKIP() << "cannot hide /proc here";
  EXPECT_EQ(r.status, 0) << r.notes;
  EXPECT_EQ(mode_of(path("prog")), 0755);
  EXPECT_EQ(mode_of(path("target")), 04755);
}

}  // namespace
