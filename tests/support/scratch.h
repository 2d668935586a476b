// Scratch directories for tests, alone or as the base of a fixture: made fresh
// under a temporary directory, searchable by the ordinary identity, and removed
// with everything below them however deep the tree grew and whatever modes a
// test left. Also the small queries tests make of what they find there.
#ifndef TARVEL_TESTS_SUPPORT_SCRATCH_H
#define TARVEL_TESTS_SUPPORT_SCRATCH_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

// Remove the file or tree at PATH, first giving each directory back the
// permissions its removal needs. It walks down one component at a time through
// descriptors, so no name it uses is longer than one component and trees deeper
// than PATH_MAX go too. Returns true when PATH is gone; false with errno set.
bool remove_tree(std::string const &path);

// A scratch directory below PARENT, removed when the object goes; a failure to
// remove it fails the running test.
class ScratchDir {
 public:
  explicit ScratchDir(std::string const &parent = "/tmp");
  ~ScratchDir();
  ScratchDir(ScratchDir const &) = delete;
  ScratchDir &operator=(ScratchDir const &) = delete;

  bool ok() const { return !path_.empty(); }  // false when it could not be made
  std::string const &path() const { return path_; }
  std::string operator/(std::string const &name) const { return path_ + "/" + name; }

 private:
  std::string path_;  // absolute, or empty
};

// A fixture that works in a scratch directory of its own below PARENT, made
// before SetUp and removed after TearDown. A fixture that sets up more starts
// with ASSERT_NO_FATAL_FAILURE(ScratchFixture::SetUp()).
class ScratchFixture : public ::testing::Test {
 protected:
  explicit ScratchFixture(std::string const &parent = "/tmp")
      : scratch_(parent), dir_(scratch_.path()) {}
  void SetUp() override { ASSERT_TRUE(scratch_.ok()) << "cannot make a scratch directory"; }

  // The absolute name of REL in the scratch directory.
  std::string path(std::string const &rel) const { return dir_ + "/" + rel; }

  ScratchDir scratch_;
  std::string const dir_;  // the scratch directory's absolute name
};

// The permission bits (with the set-ID and sticky bits) of NAME, not following
// a final link, or -1.
int mode_of(std::string const &name);

// The status of PATH, not following a final link; all zero when it is missing.
struct stat lstat_of(std::string const &path);

// Whether NAME is a directory (and not a link to one).
bool is_directory(std::string const &name);

// The data segments of the file PATH as [start, end) pairs, as SEEK_DATA and
// SEEK_HOLE report them; empty when it cannot be opened.
std::vector<std::pair<off_t, off_t>> data_segments(std::string const &path);

#endif
