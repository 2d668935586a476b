// Copies on file systems whose files can share blocks (XFS made with
// reflink=1, btrfs): the copy shares the source's data, keeps its holes and
// its content exactly, and the destination is touched no earlier than
// without sharing: only after the source's first block was read.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "loop_mount.h"
#include "safety.h"

namespace {

// The number of PATH's extents, and in *SHARED how many of them the file
// system reports as shared with another file. -1 when it cannot tell.
int count_extents(std::string const &path, int *shared) {
  *shared = 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  size_t const room = 512;
  std::vector<char> space(sizeof(struct fiemap) + room * sizeof(struct fiemap_extent));
  auto *map = reinterpret_cast<struct fiemap *>(space.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = room;
  int result = ioctl(fd, FS_IOC_FIEMAP, map);
  close(fd);
  if (result != 0)
    return -1;
  for (unsigned i = 0; i < map->fm_mapped_extents; i++)
    if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED)
      (*shared)++;
  return static_cast<int>(map->fm_mapped_extents);
}

std::string real_name(std::string const &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

class Clones : public SafetyTest, public ::testing::WithParamInterface<LoopFileSystem> {
 protected:
  // Mount the file system under test on "fs" with a directory "fs/t" to work in.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SafetyTest::SetUp());
    make_dir("fs");
    mount_.reset(new LoopMount(GetParam(), path("image"), path("fs"), 512 << 20));
  }
  void TearDown() override { mount_.reset(); }

  // Write SIZE bytes of holes to REL with the given [start, end) ranges of
  // data, and flush it, so that the file system has allocated what it holds.
  void write_layout(std::string const &rel, off_t size,
                    std::vector<std::pair<off_t, off_t>> const &data) {
    int fd = open(path(rel).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    char seed = 'a';
    for (auto const &range : data) {
      std::string const bytes = pattern(static_cast<size_t>(range.second - range.first), seed++);
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), range.first),
                static_cast<ssize_t>(bytes.size()));
    }
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(fsync(fd), 0);
    ASSERT_EQ(close(fd), 0);
  }

  std::unique_ptr<LoopMount> mount_;
};

TEST_P(Clones, CloneKeepsHolesAndContent) {
  SKIP_OR_ASSERT_LOOP_MOUNTED(*mount_);
  make_dir("fs/t");
  off_t const mib = 1 << 20;
  off_t const kib = 1 << 10;
  struct Case {
    char const *name;
    off_t size;
    std::vector<std::pair<off_t, off_t>> data;
    bool shared = true;  // false: the copy may or may not share its blocks
  } const cases[] = {
      {"dense, length not a block multiple", 3 * mib + 5, {{0, 3 * mib + 5}}},
      {"holes between and after data", 5 * mib + 123, {{0, mib}, {3 * mib, 3 * mib + mib / 2}}},
      {"leading hole", 4 * mib, {{2 * mib, 4 * mib}}},
      {"4 KiB", 4 * kib, {{0, 4 * kib}}},
      {"16 KiB", 16 * kib, {{0, 16 * kib}}},
      {"64 KiB, length not a block multiple", 64 * kib + 7, {{0, 64 * kib + 7}}},
      {"256 KiB", 256 * kib, {{0, 256 * kib}}},
      {"1 MiB", mib, {{0, mib}}},
      {"192 KiB, hole after data", 192 * kib, {{0, 64 * kib}}},
      {"mostly holes, by data segments", 8 * mib, {{mib, mib + 64 * kib}}, false},
  };
  // The smallest file the program shares blocks for rather than copying it:
  // on btrfs every file past its inline data, on XFS from 48 KiB.
  off_t const clone_from = std::string(GetParam().type) == "xfs" ? 48 * kib : 2 * kib + 1;
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    empty_dir("fs/t");
    ASSERT_NO_FATAL_FAILURE(write_layout("fs/t/src", c.size, c.data));
    FileState const src_before = state_of("fs/t/src");
    auto const src_segments = data_segments(path("fs/t/src"));

    RunOptions in_t;
    in_t.cwd = path("fs/t");
    RunResult r = run({"-m", "640", "src", "dst"}, in_t);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_file("fs/t/dst", src_before.content, 0640, getuid(), getgid(), c.name);
    EXPECT_EQ(stat_of("fs/t/dst").st_size, c.size);
    EXPECT_EQ(data_segments(path("fs/t/dst")), src_segments);
    int shared = 0;
    int extents = count_extents(path("fs/t/dst"), &shared);
    EXPECT_GT(extents, 0);
    if (c.shared && clone_from <= c.size) {
      EXPECT_EQ(shared, extents) << "the copy's data is not shared with the source";
    } else if (c.shared) {
      EXPECT_EQ(shared, 0) << "a file this small is cheaper to copy than to clone";
    }
    expect_unchanged("fs/t/src", src_before, c.name);
    EXPECT_EQ(names_in("fs/t"), (std::vector<std::string>{"dst", "src"}));
  }
}

TEST_P(Clones, FailingFirstReadLeavesTheDestinationUntouched) {
  SKIP_OR_ASSERT_LOOP_MOUNTED(*mount_);
  std::string const strace = find_program("strace");
  if (strace.empty())
    GTEST_SKIP() << "strace is not installed (Debian package strace)";
  make_dir("fs/t");
  std::vector<std::string> const variants[] = {{}, {"-b"}, {"-v"}, {"-b", "-v"}};
  // Cloned after a read of 4 KiB on btrfs, after 4 KiB on XFS, after
  // 256 KiB on both.
  off_t const sizes[] = {4 << 10, 64 << 10, 2 << 20};
  for (off_t const size : sizes)
    for (auto const &variant : variants) {
      std::string what = std::to_string(size) + " bytes, options:";
      for (auto const &option : variant)
        what += " " + option;
      SCOPED_TRACE(what);
      empty_dir("fs/t");
      ASSERT_NO_FATAL_FAILURE(write_layout("fs/t/src", size, {{0, size}}));
      write_file("fs/t/dst", "old", 0644);
      FileState const before = state_of("fs/t/dst");

      // Every read of the source fails, the first one included; a shell gives
      // the program its usual name for the messages.
      RunOptions traced;
      traced.program = strace;
      traced.cwd = path("fs/t");
      traced.env = {"ASAN_OPTIONS=detect_leaks=0"};
      std::vector<std::string> args = {"-f",
                                       "-qq",
                                       "-o",
                                       "/dev/null",
                                       "-P",
                                       real_name(path("fs/t/src")),
                                       "-e",
                                       "trace=read",
                                       "-e",
                                       "inject=read:error=EIO",
                                       "/bin/bash",
                                       "-c",
                                       "exec -a tarvel \"$0\" \"$@\"",
                                       TARVEL_BINARY};
      args.insert(args.end(), variant.begin(), variant.end());
      args.insert(args.end(), {"src", "dst"});
      RunResult r = run(args, traced);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "tarvel: error reading 'src': Input/output error\n");
      expect_unchanged("fs/t/dst", before, what);
      EXPECT_EQ(names_in("fs/t"), (std::vector<std::string>{"dst", "src"}));
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Clones, ::testing::Values(kXfs, kBtrfs),
                         [](::testing::TestParamInfo<LoopFileSystem> const &info) {
                           return std::string(info.param.type);
                         });

}  // namespace
