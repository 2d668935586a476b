// Whether a directory hands an access list on, asked through an O_PATH
// descriptor, and the pin that asks it once.
#include "file-has-acl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/posix_acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "acl_xattr.h"
#include "pinned-name.h"
#include "scratch.h"

namespace {

uint32_t const no_id = static_cast<uint32_t>(ACL_UNDEFINED_ID);

// A default list that names another user.
std::vector<AclEntry> const naming_list = {{ACL_USER_OBJ, 7, no_id},
                                           {ACL_USER, 7, 65534},
                                           {ACL_GROUP_OBJ, 5, no_id},
                                           {ACL_MASK, 7, no_id},
                                           {ACL_OTHER, 5, no_id}};

class DirDefaultAcl : public ScratchFixture {
 protected:
  DirDefaultAcl() : ScratchFixture(std::filesystem::temp_directory_path()) {}

  // Make directory REL with a default list that names another user; false
  // (and the test skipped) where the file system keeps no lists.
  bool make_listed_dir(std::string const &rel) {
    EXPECT_EQ(mkdir(path(rel).c_str(), 0755), 0);
    if (write_acl_xattr(path(rel), "system.posix_acl_default", naming_list) == 0)
      return true;
    EXPECT_EQ(errno, EOPNOTSUPP) << strerror(errno);
    return false;
  }
};

TEST_F(DirDefaultAcl, TellsTheDirectoryTheDescriptorHolds) {
  struct Case {
    char const *what;
    bool listed;
  } const cases[] = {{"a directory with a default list", true}, {"a directory without one", false}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    std::string const name = c.listed ? "listed" : "plain";
    if (c.listed && !make_listed_dir(name))
      GTEST_SKIP() << "no access lists on this file system";
    if (!c.listed) {
      ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
    }
    int fd = open(path(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dir_has_default_acl(fd), c.listed ? 1 : 0) << strerror(errno);
    // The answer stays the opened directory's when another takes its name.
    ASSERT_EQ(rename(path(name).c_str(), path(name + ".old").c_str()), 0);
    if (c.listed) {
      ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
    } else {
      ASSERT_TRUE(make_listed_dir(name));
    }
    EXPECT_EQ(dir_has_default_acl(fd), c.listed ? 1 : 0) << strerror(errno);
    close(fd);
  }
}

TEST_F(DirDefaultAcl, NoDescriptorIsAnError) {
  errno = 0;
  EXPECT_EQ(dir_has_default_acl(-1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(DirDefaultAcl, PinAsksItsDirectoryOnce) {
  ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
  struct pinned_name pin;
  ASSERT_EQ(pin_name(&pin, path("d/f").c_str()), 0);
  EXPECT_FALSE(pinned_dir_may_pass_on_acl(&pin));
  // A list given to the directory afterwards is not seen through this pin,
  // but through a new one.
  if (write_acl_xattr(path("d"), "system.posix_acl_default", naming_list) != 0) {
    unpin_name(&pin);
    GTEST_SKIP() << "no access lists on this file system";
  }
  EXPECT_FALSE(pinned_dir_may_pass_on_acl(&pin));
  unpin_name(&pin);
  ASSERT_EQ(pin_name(&pin, path("d/f").c_str()), 0);
  EXPECT_TRUE(pinned_dir_may_pass_on_acl(&pin));
  unpin_name(&pin);
}

TEST_F(DirDefaultAcl, PinWithoutADirectoryMayPassAListOn) {
  struct pinned_name pin;
  EXPECT_EQ(pin_name(&pin, path("missing/f").c_str()), -1);
  EXPECT_TRUE(pinned_dir_may_pass_on_acl(&pin));
  unpin_name(&pin);
}

}  // namespace
