// -C: an extended access list on the destination is a difference too.
#include <linux/posix_acl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../unit/acl_xattr.h"
#include "safety.h"

namespace {

class CompareAccessList : public SafetyTest {};

TEST_F(CompareAccessList, ExtendedEntriesCauseACopy) {
  write_file("src", "same content\n", 0644);
  write_file("dst", "same content\n", 0755);
  // The mask keeps the group bits at r-x, so only the list differs.
  uint32_t const no_id = static_cast<uint32_t>(ACL_UNDEFINED_ID);
  std::vector<AclEntry> const entries = {{ACL_USER_OBJ, 7, no_id},
                                         {ACL_USER, 4, kUnprivilegedId},
                                         {ACL_GROUP_OBJ, 5, no_id},
                                         {ACL_MASK, 5, no_id},
                                         {ACL_OTHER, 5, no_id}};
  if (write_acl_xattr(path("dst"), "system.posix_acl_access", entries) != 0) {
    if (errno == EOPNOTSUPP)
      GTEST_SKIP() << "no access lists here: " << strerror(errno);
    FAIL() << "cannot set the access list: " << strerror(errno);
  }
  ASSERT_EQ(mode_of("dst"), 0755u);
  // A second link keeps the old inode in use, so a new file cannot reuse it.
  ASSERT_EQ(link(path("dst").c_str(), path("dst.keep").c_str()), 0);
  FileState before = state_of("dst");

  RunResult r = run({"-C", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  FileState after = state_of("dst");
  EXPECT_NE(after.ino, before.ino) << "the destination was left alone";
  expect_file("dst", "same content\n", 0755, getuid(), getgid(), "copied destination");
  int error = 0;
  std::vector<AclEntry> const now = read_access_acl(path("dst"), &error);
  EXPECT_EQ(error, 0) << strerror(error);
  EXPECT_FALSE(has_extended_entries(now)) << "the copy kept extended entries";
}

}  // namespace
