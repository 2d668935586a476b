/*
 * Checks how dirchownmod changes the owner, group and mode of a directory reached through an open
 * descriptor or, when the descriptor is -1, by name. The tests make real directories in a scratch
 * area, call the function and then read back the status. Where a descriptor was passed, they also
 * check that the call closed it, on success and on failure alike. Cases that need another owner
 * depend on root or on a child process with an unprivileged identity.
 */
#include "dirchownmod.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "child.h"
#include "identity.h"
#include "scratch.h"

namespace {

// An ID of -1 is what the chown calls take as "leave this one unchanged".
constexpr uid_t kKeepOwner = static_cast<uid_t>(-1);
constexpr gid_t kKeepGroup = static_cast<gid_t>(-1);
// Takes the place of the mode the directory was made with. With 0700 there, a directory found at
// 0755 is refused with EEXIST; with this value the starting modes in the first test are all
// accepted.
constexpr mode_t kExisted = static_cast<mode_t>(-1);

class DirchownmodTest : public ScratchFixture {
 protected:
  // The umask can take bits away from mkdir's mode, so chmod sets the exact mode, including set-ID
  // and sticky bits. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  std::string make_dir(char const *name, mode_t mode) {
    std::string path = scratch_ / name;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
};

// Overwrites errno when the descriptor is closed, so callers must check the errno of the tested
// call first. It must also run before another open can reuse the number.
bool is_closed(int fd) {
  return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

TEST_F(DirchownmodTest, ModeBitsDecideWhichBitsAreSet) {
  // Bits inside mode_bits come from mode and the rest stay. From 02700 with mode 0755, bits 0777
  // leave the setgid bit and give 02755, while bits 07777 clear it and give 0755. From 0700, mode
  // 0050 with bits 0070 gives 0750.
  struct Case {
    char const *name;
    bool through_fd;
    mode_t start;
    mode_t mode;
    mode_t mode_bits;
    int result_mode;
  } const cases[] = {
      {"fd-all-bits", true, 02700, 0755, 07777, 0755},
      {"fd-keeps-setgid-outside-bits", true, 02700, 0755, 0777, 02755},
      {"name-all-bits", false, 02700, 0750, 07777, 0750},
      {"name-some-bits", false, 0700, 0050, 0070, 0750},
      {"sticky-added", true, 0755, 01777, 07777, 01777},
  };
  for (auto const &c : cases) {
    std::string path = make_dir(c.name, c.start);
    int fd = c.through_fd ? open(path.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    EXPECT_EQ(dirchownmod(fd, path.c_str(), kExisted, kKeepOwner, kKeepGroup, c.mode, c.mode_bits),
              0)
        << c.name;
    EXPECT_EQ(mode_of(path), c.result_mode) << c.name;
    if (fd >= 0) {
      EXPECT_TRUE(is_closed(fd)) << c.name;
    }
  }
}

TEST_F(DirchownmodTest, NonDirectoryIsRefusedAndItsDescriptorClosed) {
  std::string path = scratch_ / "file";
  int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(dirchownmod(fd, path.c_str(), kExisted, kKeepOwner, kKeepGroup, 0755, 07777), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_TRUE(is_closed(fd));

  errno = 0;
  EXPECT_EQ(dirchownmod(-1, path.c_str(), kExisted, kKeepOwner, kKeepGroup, 0755, 07777), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(mode_of(path), 0644);
}

TEST_F(DirchownmodTest, MissingDirectoryByNameFails) {
  // Cleared so that a value left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(
      dirchownmod(-1, (scratch_ / "none").c_str(), kExisted, kKeepOwner, kKeepGroup, 0755, 07777),
      -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(DirchownmodTest, OwnerAndGroupAreChangedThroughDescriptorOrName) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give a directory away";
  struct Case {
    char const *name;
    bool through_fd;
    uid_t owner;
    gid_t group;
  } const cases[] = {
      {"fd-owner", true, kUnprivilegedId, kKeepGroup},
      {"fd-both", true, kUnprivilegedId, kUnprivilegedId},
      {"name-group", false, kKeepOwner, kUnprivilegedId},
  };
  for (auto const &c : cases) {
    std::string path = make_dir(c.name, 02750);
    int fd = c.through_fd ? open(path.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    // Made with 02750: the mode the directory has.
    EXPECT_EQ(dirchownmod(fd, path.c_str(), 02750, c.owner, c.group, 02755, 07777), 0) << c.name;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    // The test runs as root, so an ID that was to be kept is expected to be 0.
    EXPECT_EQ(st.st_uid, c.owner == kKeepOwner ? 0 : c.owner) << c.name;
    EXPECT_EQ(st.st_gid, c.group == kKeepGroup ? 0 : c.group) << c.name;
    // Whatever the change of owner did to the set-ID bits, they are as asked.
    EXPECT_EQ(st.st_mode & 07777, 02755u) << c.name;
  }
}

TEST_F(DirchownmodTest, DirectoryThatIsNotTheOneMadeIsLeftAlone) {
  // Another user's directory, or one with more permission than it was made
  // with, is not the one this process just made under the name.
  struct Case {
    char const *name;
    mode_t mode;
    bool give_away;
  } const cases[] = {
      {"more permission", 0755, false},
      {"another owner", 0700, true},
  };
  for (auto const &c : cases) {
    // Skips this case alone, so the permission case still runs for an ordinary user.
    if (c.give_away && geteuid() != 0)
      continue;
    std::string path = make_dir(c.name, c.mode);
    if (c.give_away) {
      ASSERT_TRUE(give_to_unprivileged(path));
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(dirchownmod(fd, path.c_str(), 0700, kKeepOwner, kKeepGroup, 0711, 07777), -1)
        << c.name;
    EXPECT_EQ(errno, EEXIST) << c.name;
    EXPECT_TRUE(is_closed(fd)) << c.name;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    // Neither the requested 0711 nor a part of it may have been applied.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
  }
}

// An unprivileged process may not give a directory to user 0, so the owner change fails with
// EPERM. That error must outlast the closing of the descriptor, and the mode must stay 0700
// instead of becoming the requested 0755.
TEST_F(DirchownmodTest, RefusedOwnerChangeKeepsItsErrorAndLeavesTheMode) {
  std::string path = make_dir("mine", 0700);
  ASSERT_TRUE(give_to_unprivileged(path));
  ChildResult outcome = run_in_child([&] {
    CHILD_CHECK(become_unprivileged());
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    CHILD_CHECK(fd >= 0);
    errno = 0;
    CHILD_CHECK(dirchownmod(fd, path.c_str(), kExisted, 0, kKeepGroup, 0755, 07777) == -1);
    CHILD_CHECK(errno == EPERM);
    CHILD_CHECK(is_closed(fd));
    return 0;
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(mode_of(path), 0700);
}

}  // namespace
