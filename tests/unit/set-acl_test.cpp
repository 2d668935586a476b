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

// Both forms of the step: for any file, and for one just created.
struct Form {
  char const *name;
  int (*set)(char const *, int, mode_t);
};
Form const forms[] = {{"set_acl", set_acl}, {"set_acl_new_file", set_acl_new_file}};

TEST_F(SetAcl, FailureIsReportedWithQuotedNameAndSystemText) {
  std::string missing = dir_ + "/missing file";
  for (Form const &form : forms) {
    SCOPED_TRACE(form.name);
    testing::internal::CaptureStderr();
    // With -1 for the descriptor the step has to go by the name, hence ENOENT below rather than
    // EBADF.
    int result = form.set(missing.c_str(), -1, 0600);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    // Starts at a colon: whatever the message puts before it is not compared, just the end of the
    // line.
    std::string expected = std::string(": setting permissions for ") + quote(missing.c_str()) +
                           ": " + strerror(ENOENT);
    // The sizes are unsigned, so with a shorter message the start computed below would wrap around
    // and substr would throw.
    ASSERT_GE(err.size(), expected.size() + 1);
    EXPECT_EQ(err.substr(err.size() - expected.size() - 1), expected + "\n") << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST_F(SetAcl, SuccessIsSilentAndSetsTheMode) {
  // Each starting mode differs from the wanted one, so a step that did nothing would be noticed:
  // 0644 must become 0600, and 0600 must become 0750.
  struct Case {
    Form form;
    char const *file;
    mode_t created, wanted;
  } const cases[] = {{forms[0], "file", 0644, 0600}, {forms[1], "new", 0600, 0750}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.form.name);
    std::string file = dir_ + "/" + c.file;
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, c.created);
    ASSERT_GE(fd, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.form.set(file.c_str(), fd, c.wanted), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    // The mask drops the file type: 0100600 for a regular file becomes 0600.
    EXPECT_EQ(st.st_mode & 07777, c.wanted);
    close(fd);
  }
}

}  // namespace
