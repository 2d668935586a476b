// Tests of the access-list calls on the real file system.
#include "acl-layer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "acl_xattr.h"
#include "scratch.h"

namespace {

// Gives each test a fresh file of mode 0777, so a refused call that still changed the permissions
// shows up as a different mode.
class AclLayer : public ScratchFixture {
 protected:
  AclLayer() : ScratchFixture(std::filesystem::temp_directory_path()), file_(path("file")) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchFixture::SetUp());
    int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    // The mode given to open is cut down by the umask; chmod's is not, so the start is exactly
    // 0777.
    ASSERT_EQ(chmod(file_.c_str(), 0777), 0);
  }
  mode_t file_mode() const {
    struct stat st;
    EXPECT_EQ(stat(file_.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  std::string const file_;
};

TEST_F(AclLayer, EntryPerPrincipalListsAreNotImplemented) {
  ace_t entries[3] = {};
  int fd = open(file_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // errno is cleared before each call, so a value left by the previous one cannot pass for ENOSYS.
  for (int cmd : {ACE_GETACL, ACE_SETACL}) {
    errno = 0;
    EXPECT_EQ(acl(file_.c_str(), cmd, 3, entries), -1);
    EXPECT_EQ(errno, ENOSYS);
    errno = 0;
    EXPECT_EQ(facl(fd, cmd, 3, entries), -1);
    EXPECT_EQ(errno, ENOSYS);
  }
  close(fd);
  EXPECT_EQ(file_mode(), 0777u);
}

TEST_F(AclLayer, MinimalListSetsPermissionBitsByNameAndDescriptor) {
  // The entries are deliberately not in owner, group, other order: the types decide, giving 6, 4,
  // 0 and so 0640.
  aclent_t entries[3] = {{OTHER_OBJ, 0, 0}, {USER_OBJ, 0, 6}, {GROUP_OBJ, 0, 4}};
  int result = acl(file_.c_str(), SETACL, 3, entries);
  if (result != 0 && errno == EOPNOTSUPP)
    GTEST_SKIP() << "no access lists on this file system";
  ASSERT_EQ(result, 0) << strerror(errno);
  EXPECT_EQ(file_mode(), 0640u);

  int fd = open(file_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Every digit differs from 0640, so a facl that did nothing would be noticed. A read-only
  // descriptor is enough here.
  aclent_t other_entries[3] = {{USER_OBJ, 0, 7}, {GROUP_OBJ, 0, 1}, {OTHER_OBJ, 0, 5}};
  EXPECT_EQ(facl(fd, SETACL, 3, other_entries), 0);
  close(fd);
  EXPECT_EQ(file_mode(), 0715u);

  int error;
  // An empty list also results from a failed read, so error must be checked as well.
  EXPECT_FALSE(has_extended_entries(read_access_acl(file_, &error)));
  EXPECT_EQ(error, 0);
}

TEST_F(AclLayer, OtherListsAreInvalid) {
  struct Case {
    char const *what;
    // The count passed to acl; with 2, the third element is only filler.
    int nentries;
    aclent_t entries[3];
  } const cases[] = {
      {"two entries", 2, {{USER_OBJ, 0, 6}, {GROUP_OBJ, 0, 4}, {}}},
      {"owner twice", 3, {{USER_OBJ, 0, 6}, {USER_OBJ, 0, 4}, {OTHER_OBJ, 0, 0}}},
      {"unknown type", 3, {{USER_OBJ, 0, 6}, {0x02, 0, 4}, {OTHER_OBJ, 0, 0}}},
      {"permission beyond rwx", 3, {{USER_OBJ, 0, 8}, {GROUP_OBJ, 0, 4}, {OTHER_OBJ, 0, 0}}},
  };
  for (auto const &c : cases) {
    errno = 0;
    EXPECT_EQ(acl(file_.c_str(), SETACL, c.nentries, const_cast<aclent_t *>(c.entries)), -1)
        << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
  }
  errno = 0;
  EXPECT_EQ(acl(file_.c_str(), 99, 0, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  // None of the refused lists was applied even in part.
  EXPECT_EQ(file_mode(), 0777u);
}

TEST_F(AclLayer, MissingFileIsReported) {
  // The list itself is valid, leaving the missing name as the reason for failure.
  aclent_t entries[3] = {{USER_OBJ, 0, 6}, {GROUP_OBJ, 0, 4}, {OTHER_OBJ, 0, 0}};
  errno = 0;
  EXPECT_EQ(acl((dir_ + "/missing").c_str(), SETACL, 3, entries), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
