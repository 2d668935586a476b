// Tests of the regular-file copy's data paths: each way the data can move
// (inside the kernel, sendfile, reads and writes, data segment by data
// segment, the zero-block scan) gives exactly the source's content, length
// and holes. Fakes in the transfer table stand in for file systems that
// refuse a call; the rest is real. Each copy runs in a forked child, which
// reports the calls its fakes saw on standard output.
#include "copy-reg.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "copy.h"
#include "cp-hash.h"
#include "engine_options.h"
#include "hex_digest.h"
#include "pinned-name.h"
#include "progname.h"
#include "scratch.h"
#include "sha256.h"
#include "transfer.h"
#include "whole_file.h"

namespace {

// How the fakes answer; zero values pass the call to the system.
struct Refusals {
  int clone_errno = 0;           // the clone fails with this
  bool clone_by_kernel = false;  // the clone succeeds, the data moved by the kernel
  int range_errno = 0;           // copy_file_range fails with this
  bool range_stops = false;      // copy_file_range reports the end at once
  size_t range_part = 0;         // copy_file_range copies this much, then fails with EINVAL
  int send_errno = 0;            // sendfile fails with this
  bool seeks_refused = false;    // SEEK_DATA and SEEK_HOLE fail with EINVAL
  int growths = 0;               // the first this many seeks to the end find "src" grown
  off_t cut_to = -1;             // the clone, before it answers, cuts "src" to this length
  // The file system type fstatfs reports: by default one whose clones and
  // kernel copies have not been measured, so every call above is tried.
  int64_t fs_type = 0x54455354;
};

// What a file system without clones answers: the clone fails with
// EOPNOTSUPP, and copy_file_range with RANGE_ERRNO unless that is 0.
Refusals without_clones(int range_errno = 0) {
  Refusals refuse;
  refuse.clone_errno = EOPNOTSUPP;
  refuse.range_errno = range_errno;
  return refuse;
}

// What the fakes saw, in the child.
struct Seen {
  int clones = 0;
  int ranges = 0;      // copy_file_range calls that moved data
  ssize_t ranged = 0;  // bytes they moved
  int sends = 0;       // sendfile calls that moved data
  int data_seeks = 0;  // SEEK_DATA and SEEK_HOLE calls that answered
  int refused_seeks = 0;
  int growths = 0;  // times "src" grew
};

Refusals refusals;
Seen seen;

// The table as the program fills it, for the fakes to pass calls on.
struct transfer_calls const real_calls = transfer_calls;

int fake_clone(int dest_fd, int src_fd) {
  seen.clones++;
  // The source shrinks after its first block was read, before the rest is.
  if (0 <= refusals.cut_to && truncate("src", refusals.cut_to) != 0) {
    _exit(102);
  }
  if (refusals.clone_errno != 0) {
    errno = refusals.clone_errno;
    return -1;
  }
  if (refusals.clone_by_kernel) {
    // A file system that shares blocks: the copy gets the data, no offset moves.
    off_t src_offset = 0;
    off_t dest_offset = 0;
    while (::copy_file_range(src_fd, &src_offset, dest_fd, &dest_offset, SIZE_MAX >> 2, 0) > 0) {
    }
    return 0;
  }
  return real_calls.clone(dest_fd, src_fd);
}

ssize_t fake_copy_file_range(int src_fd, off_t *src_offset, int dest_fd, off_t *dest_offset,
                             size_t count, unsigned int flags) {
  if (refusals.range_errno != 0) {
    errno = refusals.range_errno;
    return -1;
  }
  if (refusals.range_stops) {
    return 0;
  }
  if (refusals.range_part != 0) {
    if (static_cast<size_t>(seen.ranged) >= refusals.range_part) {
      errno = EINVAL;
      return -1;
    }
    count = std::min(count, refusals.range_part - static_cast<size_t>(seen.ranged));
  }
  ssize_t n = ::copy_file_range(src_fd, src_offset, dest_fd, dest_offset, count, flags);
  if (n > 0) {
    seen.ranges++;
    seen.ranged += n;
  }
  return n;
}

ssize_t fake_sendfile(int dest_fd, int src_fd, off_t *offset, size_t count) {
  if (refusals.send_errno != 0) {
    errno = refusals.send_errno;
    return -1;
  }
  ssize_t n = ::sendfile(dest_fd, src_fd, offset, count);
  if (n > 0) {
    seen.sends++;
  }
  return n;
}

// Data a writer appends to "src" while it is copied.
constexpr size_t growth_size = 512;

off_t fake_lseek(int fd, off_t offset, int whence) {
  if (whence == SEEK_END && seen.growths < refusals.growths) {
    // A writer appends to the source just before its length is read.
    seen.growths++;
    std::string more(growth_size, static_cast<char>('0' + seen.growths));
    int src_fd = open("src", O_WRONLY | O_APPEND);
    if (src_fd < 0 ||
        write(src_fd, more.data(), more.size()) != static_cast<ssize_t>(more.size()) ||
        close(src_fd) != 0) {
      _exit(101);
    }
  }
  if (whence == SEEK_DATA || whence == SEEK_HOLE) {
    if (refusals.seeks_refused) {
      seen.refused_seeks++;
      errno = EINVAL;
      return -1;
    }
    seen.data_seeks++;
  }
  return ::lseek(fd, offset, whence);
}

int fake_fstatfs(int fd, struct statfs *buf) {
  int result = real_calls.fstatfs(fd, buf);
  if (result == 0) {
    buf->f_type = static_cast<decltype(buf->f_type)>(refusals.fs_type);
  }
  return result;
}

// Copies in the scratch directory with the fakes in the transfer table.
class CopyRegPaths : public ScratchFixture {
 protected:
  static void SetUpTestSuite() {
    set_program_name("tarvel");
    hash_init();
  }
  static void TearDownTestSuite() { forget_all(); }

  // In a child: enter DIR and put in the fakes, to answer as REFUSE says,
  // with nothing seen yet. False when DIR cannot be entered.
  static bool enter_with_fakes(std::string const &dir, Refusals const &refuse) {
    if (chdir(dir.c_str()) != 0)
      return false;
    refusals = refuse;
    seen = Seen();
    transfer_calls = {fake_clone, fake_copy_file_range, fake_sendfile, fake_lseek, fake_fstatfs};
    return true;
  }

  // In a child: print what its fakes saw.
  static void print_seen() {
    printf("clones %d ranges %d sends %d data_seeks %d refused_seeks %d\n", seen.clones,
           seen.ranges, seen.sends, seen.data_seeks, seen.refused_seeks);
  }

  // Copy "src" to "dst" in a child whose fakes answer as REFUSE says; the
  // child prints what its fakes saw.
  ChildResult copy_with(Refusals const &refuse) const {
    return run_in_child([&] {
      if (!enter_with_fakes(dir_, refuse))
        return 100;
      cp_options x = front_end_options();
      bool copy_into_self = true;
      bool ok = copy("src", "dst", false, &x, &copy_into_self, nullptr);
      print_seen();
      return ok && !copy_into_self ? 0 : 1;
    });
  }

  // Copy "src" to "dst" as copy_with does, the digest asked for; the child
  // prints it after what its fakes saw.
  ChildResult digest_with(Refusals const &refuse) const {
    return run_in_child([&] {
      if (!enter_with_fakes(dir_, refuse))
        return 100;
      cp_options x = front_end_options();
      x.digest_data = true;
      pinned_name dst;
      placed_copy copy;
      bool ok = pin_name(&dst, "dst") == 0 && copy_placed("src", &dst, &x, &copy) && copy.digested;
      print_seen();
      if (ok) {
        printf("%s\n", hex_digest(copy.digest).c_str());
        close(copy.desc);
      }
      return ok ? 0 : 1;
    });
  }

  static Seen parse_seen(std::string const &out) {
    Seen s;
    sscanf(out.c_str(), "clones %d ranges %d sends %d data_seeks %d refused_seeks %d", &s.clones,
           &s.ranges, &s.sends, &s.data_seeks, &s.refused_seeks);
    return s;
  }

  void write_src(std::string const &data) const { write_file(path("src"), data); }
};

TEST_F(CopyRegPaths, DenseDataIsExactThroughEveryKernelPathAndFallback) {
  // The first block open_source reads is 256 KiB for these sizes, or the whole
  // of a smaller file; what follows it moves by the path under test.
  struct Path {
    char const *what;
    Refusals refuse;
    bool kernel_copy;      // whether copy_file_range must have moved data
    size_t sendfile_past;  // sendfile must have moved data when more than this follows
  };
  size_t const never = SIZE_MAX;
  Refusals const clone_refused = without_clones();
  Refusals const range_refused = without_clones(EXDEV);
  Refusals range_stops = clone_refused;
  range_stops.range_stops = true;
  Refusals range_fails_midway = clone_refused;
  range_fails_midway.range_part = 100000;
  Refusals nothing_in_kernel = range_refused;
  nothing_in_kernel.send_errno = EINVAL;
  // File systems where reads and writes beat the kernel's copy.
  Refusals on_ext4 = clone_refused;
  on_ext4.fs_type = 0xef53;
  Refusals on_tmpfs = clone_refused;
  on_tmpfs.fs_type = 0x01021994;
  Path const paths[] = {
      {"kernel copy", clone_refused, true, never},
      {"ext4, reads and writes", on_ext4, false, never},
      {"tmpfs, reads and writes", on_tmpfs, false, never},
      {"kernel copy refused, sendfile", range_refused, false, 0},
      {"kernel copy reports the end at once, reads and writes", range_stops, false, never},
      {"kernel copy fails midway, sendfile goes on", range_fails_midway, true,
       range_fails_midway.range_part},
      {"kernel copy and sendfile refused, reads and writes", nothing_in_kernel, false, never},
  };
  size_t const sizes[] = {1000, 262144, 262145, 3 * (1 << 20) + 123};
  for (Path const &p : paths) {
    for (size_t size : sizes) {
      SCOPED_TRACE(std::string(p.what) + ", " + std::to_string(size) + " bytes");
      std::string const data = random_bytes(size, static_cast<unsigned>(size));
      ASSERT_NO_FATAL_FAILURE(write_src(data));
      ChildResult r = copy_with(p.refuse);
      EXPECT_EQ(r.status, 0) << r.notes;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(read_file(path("dst")) == data);
      EXPECT_EQ(lstat_of(path("dst")).st_mode & 07777, 0600u);
      Seen s = parse_seen(r.out);
      // A source the first read took whole is written at once, never cloned.
      EXPECT_EQ(s.clones, size >= 262144 ? 1 : 0) << r.out;
      size_t const rest = size > 262144 ? size - 262144 : 0;
      EXPECT_EQ(s.ranges > 0, rest > 0 && p.kernel_copy) << r.out;
      EXPECT_EQ(s.sends > 0, p.sendfile_past != never && rest > p.sendfile_past) << r.out;
      EXPECT_EQ(s.data_seeks, 0) << r.out;
      ASSERT_EQ(unlink(path("dst").c_str()), 0);
    }
  }
}

TEST_F(CopyRegPaths, SparseSourceKeepsHolesAndLengthThroughDataSeeksAndTheirFallback) {
  struct Layout {
    char const *what;
    off_t size;
    std::vector<off_t> data_blocks;  // 64 KiB blocks
  } const layouts[] = {
      {"hole between data", 64 * 65536, {0, 63}},
      {"trailing hole", 64 * 65536, {0, 1, 10}},
      {"leading hole", 64 * 65536, {5, 6, 40}},
      {"trailing hole of odd length", 64 * 65536 + 777, {5}},
      {"only a hole", 4 << 20, {}},
      {"only a hole, as long as the first read", 65536, {}},
  };
  struct Path {
    char const *what;
    Refusals refuse;
    bool data_seeks;
    bool kernel_copy;  // copy_file_range may move the segments
  };
  Refusals const clone_refused = without_clones();
  Refusals const range_refused = without_clones(EXDEV);
  Refusals seeks_refused = clone_refused;
  seeks_refused.seeks_refused = true;
  Refusals on_ext4 = clone_refused;
  on_ext4.fs_type = 0xef53;
  Path const paths[] = {
      {"data segments in the kernel", clone_refused, true, true},
      {"data segments by reads and writes", range_refused, true, false},
      {"data segments on ext4, by reads and writes", on_ext4, true, false},
      {"data seeks refused, zero-block scan", seeks_refused, false, false},
  };
  for (Layout const &l : layouts) {
    ASSERT_NO_FATAL_FAILURE(write_sparse_file(path("src"), l.size, l.data_blocks));
    struct stat src_st = lstat_of(path("src"));
    if (!is_probably_sparse(&src_st)) {
      GTEST_SKIP() << "the scratch file system does not keep holes";
    }
    std::string const content = read_file(path("src"));
    auto const segments = data_segments(path("src"));
    for (Path const &p : paths) {
      SCOPED_TRACE(std::string(l.what) + ", " + p.what);
      ChildResult r = copy_with(p.refuse);
      EXPECT_EQ(r.status, 0) << r.notes;
      EXPECT_EQ(r.err, "");
      struct stat dst_st = lstat_of(path("dst"));
      EXPECT_EQ(dst_st.st_size, l.size);
      EXPECT_TRUE(read_file(path("dst")) == content);
      EXPECT_EQ(data_segments(path("dst")), segments);
      EXPECT_LE(dst_st.st_blocks, src_st.st_blocks);
      Seen s = parse_seen(r.out);
      EXPECT_EQ(s.data_seeks > 0, p.data_seeks) << r.out;
      EXPECT_EQ(s.refused_seeks > 0, !p.data_seeks) << r.out;
      if (!p.kernel_copy) {
        EXPECT_EQ(s.ranges, 0) << r.out;
      }
      ASSERT_EQ(unlink(path("dst").c_str()), 0);
    }
  }
}

TEST_F(CopyRegPaths, DigestIsOfTheCopiedDataOnEveryPath) {
  struct Case {
    char const *what;
    Refusals refuse;
    off_t size;
    std::vector<off_t> data_blocks;  // 64 KiB blocks of a sparse source; empty: dense
    bool kernel_moved;               // a clone or copy_file_range moved data
  };
  Refusals cloned;
  cloned.clone_by_kernel = true;
  Refusals const clone_refused = without_clones();
  Refusals by_reads = clone_refused;
  by_reads.range_errno = EXDEV;
  by_reads.send_errno = EINVAL;
  Refusals range_fails_midway = by_reads;
  range_fails_midway.range_errno = 0;
  range_fails_midway.range_part = 100000;
  Refusals seeks_refused = by_reads;
  seeks_refused.seeks_refused = true;
  Refusals cut_short = clone_refused;
  cut_short.cut_to = 5 * (1 << 20) + 77;
  Case const cases[] = {
      {"clone", cloned, 3 * (1 << 20) + 123, {}, true},
      {"large clone, read back in a second thread", cloned, 9 * (1 << 20) + 123, {}, true},
      {"in-kernel copy", clone_refused, 3 * (1 << 20) + 123, {}, true},
      {"in-kernel copy stops midway, then reads",
       range_fails_midway,
       3 * (1 << 20) + 123,
       {},
       true},
      {"reads and writes", by_reads, 3 * (1 << 20) + 123, {}, false},
      {"large: reads and writes hashed in a second thread",
       clone_refused,
       9 * (1 << 20) + 123,
       {},
       false},
      {"large, ending on a block boundary", clone_refused, 8 * (1 << 20) + 262144, {}, false},
      {"large, cut short after its first block", cut_short, 9 * (1 << 20) + 123, {}, false},
      {"one read", clone_refused, 1000, {}, false},
      {"empty", clone_refused, 0, {}, false},
      {"data segments in the kernel", clone_refused, 64 * 65536, {1, 40}, true},
      {"data segments by reads", by_reads, 64 * 65536 + 777, {0, 40}, false},
      {"zero-block scan, trailing hole", seeks_refused, 64 * 65536 + 777, {3, 40}, false},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.data_blocks.empty()) {
      ASSERT_NO_FATAL_FAILURE(write_src(random_bytes(c.size, static_cast<unsigned>(c.size))));
    } else {
      ASSERT_NO_FATAL_FAILURE(write_sparse_file(path("src"), c.size, c.data_blocks));
      struct stat src_st = lstat_of(path("src"));
      if (!is_probably_sparse(&src_st)) {
        GTEST_SKIP() << "the scratch file system does not keep holes";
      }
    }
    ChildResult r = digest_with(c.refuse);
    // The source as the copy left it: what a shrinking one still holds.
    std::string const content = read_file(path("src"));
    EXPECT_EQ(r.status, 0) << r.notes;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(path("dst")) == content);
    Seen s = parse_seen(r.out);
    EXPECT_EQ(s.ranges > 0 || (c.refuse.clone_by_kernel && s.clones > 0), c.kernel_moved) << r.out;
    std::string const printed = r.out.substr(r.out.find('\n') + 1);
    EXPECT_EQ(printed, digest_of(content) + "\n");
    ASSERT_EQ(unlink(path("dst").c_str()), 0);
  }
}

// The number of threads of the calling process that hash a copy's data,
// known by the name the copy gives them.
int hashing_threads() {
  int count = 0;
  DIR *tasks = opendir("/proc/self/task");
  while (dirent const *task = tasks != nullptr ? readdir(tasks) : nullptr) {
    if (task->d_name[0] != '.' &&
        read_file(std::string("/proc/self/task/") + task->d_name + "/comm") == "tarvel-digest\n") {
      count++;
    }
  }
  if (tasks != nullptr) {
    closedir(tasks);
  }
  return count;
}

TEST_F(CopyRegPaths, WriteFailureWhileHashingInASecondThreadIsReportedAndJoinsIt) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to mount a small file system";
  }
  int const no_mount = 77;
  ASSERT_NO_FATAL_FAILURE(write_src(random_bytes(12 << 20, 12)));
  ASSERT_EQ(mkdir(path("small").c_str(), 0755), 0);
  ChildResult r = run_in_child([&] {
    if (!enter_with_fakes(dir_, without_clones()))
      return 100;
    // The small file system exists only in this child's mount namespace.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "small", "tmpfs", 0, "size=4m") != 0) {
      return no_mount;
    }
    cp_options x = front_end_options();
    x.digest_data = true;
    pinned_name dst;
    placed_copy copy;
    bool ok = pin_name(&dst, "small/dst") == 0 && copy_placed("src", &dst, &x, &copy);
    printf("%d hashing threads\n", hashing_threads());
    return ok ? 0 : 1;
  });
  if (r.status == no_mount) {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  EXPECT_EQ(r.status, 1) << r.notes;
  EXPECT_EQ(r.err, "tarvel: error writing 'small/dst': No space left on device\n");
  EXPECT_EQ(r.out, "0 hashing threads\n");
}

TEST_F(CopyRegPaths, GrowingSparseSourceIsCopiedAsItWasAtSomeMoment) {
  // A hole of 1 MiB, then data; it grows each time its length is read.
  ASSERT_NO_FATAL_FAILURE(write_sparse_file(path("src"), 17 * 65536, {16}));
  struct stat src_st = lstat_of(path("src"));
  if (!is_probably_sparse(&src_st)) {
    GTEST_SKIP() << "the scratch file system does not keep holes";
  }
  Refusals in_kernel;
  in_kernel.clone_errno = EOPNOTSUPP;
  in_kernel.growths = 3;
  Refusals by_reads = in_kernel;
  by_reads.range_errno = EXDEV;
  for (auto const &[what, refuse] :
       {std::pair{"in the kernel", in_kernel}, {"by reads", by_reads}}) {
    SCOPED_TRACE(what);
    ASSERT_NO_FATAL_FAILURE(write_sparse_file(path("src"), 17 * 65536, {16}));
    ChildResult r = copy_with(refuse);
    EXPECT_EQ(r.status, 0) << r.notes;
    EXPECT_EQ(r.err, "");
    // Whatever it grew to meanwhile, the copy is the source as it stood
    // after some number of growths: never with a hole where data came.
    std::string const source = read_file(path("src"));
    std::string const copied = read_file(path("dst"));
    off_t grown = static_cast<off_t>(copied.size()) - 17 * 65536;
    EXPECT_TRUE(0 <= grown && grown <= 3 * static_cast<off_t>(growth_size) &&
                grown % growth_size == 0)
        << "copy of " << copied.size() << " bytes";
    EXPECT_TRUE(copied == source.substr(0, copied.size()))
        << "the copy is no earlier state of the source";
    ASSERT_EQ(unlink(path("dst").c_str()), 0);
  }
}

}  // namespace
