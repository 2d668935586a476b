// A file system of a chosen type made in an image file inside a test's
// scratch directory and loop-mounted on a directory there while the object
// lives: for the tests that need what only some file systems offer, such as
// files that share their blocks (XFS, btrfs). Needs root and the type's mkfs
// program; a test skips without them.
#ifndef TARVEL_TESTS_CLI_LOOP_MOUNT_H
#define TARVEL_TESTS_CLI_LOOP_MOUNT_H

#include <sys/types.h>

#include <ostream>
#include <string>

// The file system types the tests make, with the program that makes each and
// the Debian package it comes in.
struct LoopFileSystem {
  char const *type;     // "xfs", "btrfs"
  char const *mkfs;     // "mkfs.xfs"
  char const *package;  // "xfsprogs"
  char const *options;  // mkfs options beyond quiet and force, or ""
};

// How a test parameter of this type is named in gtest's messages.
inline void PrintTo(LoopFileSystem const &fs, std::ostream *os) {
  *os << fs.type;
}

// XFS with shared blocks (reflink=1), btrfs.
extern LoopFileSystem const kXfs;
extern LoopFileSystem const kBtrfs;

class LoopMount {
 public:
  // Make FS in a sparse image IMAGE of SIZE bytes and mount it on the
  // existing directory DIR.
  LoopMount(LoopFileSystem const &fs, std::string image, std::string dir, off_t size);
  ~LoopMount();
  LoopMount(LoopMount const &) = delete;
  LoopMount &operator=(LoopMount const &) = delete;

  bool ok() const { return mounted_; }
  // True when the file system could not be had for want of root, its mkfs
  // program or the kernel's support: the test skips then.
  bool unavailable() const { return unavailable_; }
  // Why it is not mounted: the missing piece, or the failing command with its
  // output.
  std::string const &why() const { return why_; }

 private:
  std::string image_;
  std::string dir_;
  bool mounted_ = false;
  bool unavailable_ = false;
  std::string why_;
};

// In a test body: skip the test when the loop mount M is unavailable here,
// fail it when it could not be made otherwise.
#define SKIP_OR_ASSERT_LOOP_MOUNTED(m)  \
  do {                                  \
    if ((m).unavailable())              \
      GTEST_SKIP() << (m).why();        \
    ASSERT_TRUE((m).ok()) << (m).why(); \
  } while (0)

#endif
