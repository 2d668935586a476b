// Tests of the permission step's diagnostic.
#include "set-acl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "quotearg.h"
#include "scratch.h"

namespace {

class SetAcl : public ScratchFixture {
 protected:
  SetAcl() : ScratchFixture(std::filesystem::temp_directory_path()) {}
};

TEST_F(SetAcl, FailureIsReportedWithQuotedNameAndSystemText) {
  std::string missing = dir_ + "/missing file";
  testing::internal::CaptureStderr();
  int result = set_acl(missing.c_str(), -1, 0600);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, -1);
  std::string expected =
      std::string(": setting permissions for ") + quote(missing.c_str()) + ": " + strerror(ENOENT);
  ASSERT_GE(err.size(), expected.size() + 1);
  EXPECT_EQ(err.substr(err.size() - expected.size() - 1), expected + "\n") << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(SetAcl, SuccessIsSilentAndSetsTheMode) {
  std::string file = dir_ + "/file";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(set_acl(file.c_str(), fd, 0600), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  close(fd);
}

TEST_F(SetAcl, NewFileFormReportsAndSetsTheSameWay) {
  std::string missing = dir_ + "/missing file";
  testing::internal::CaptureStderr();
  int result = set_acl_new_file(missing.c_str(), -1, 0600);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, -1);
  std::string expected =
      std::string(": setting permissions for ") + quote(missing.c_str()) + ": " + strerror(ENOENT);
  ASSERT_GE(err.size(), expected.size() + 1);
  EXPECT_EQ(err.substr(err.size() - expected.size() - 1), expected + "\n") << err;

  std::string file = dir_ + "/file";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(set_acl_new_file(file.c_str(), fd, 0750), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  close(fd);
}

}  // namespace
