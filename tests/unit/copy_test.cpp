// Tests of the copy engine: the options record, the size helpers, and copies of
// real files in a scratch directory with the settings the front end uses. Each
// engine call runs in a forked child whose standard output and error are
// captured, so that messages can be compared exactly and the process-wide
// tables of one test do not leak into another.
#include "copy.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backupfile.h"
#include "child.h"
#include "cp-hash.h"
#include "engine_options.h"
#include "identity.h"
#include "priv-set.h"
#include "progname.h"
#include "scratch.h"
#include "whole_file.h"

namespace {

// ---------------------------------------------------------------------------
// Helpers

// Exit status of a child's copy call.
int copy_status(char const *src, char const *dst, cp_options const &x) {
  // Starts true so that a copy which never clears the flag shows up as status 3, apart from the 0
  // and 1 of an ordinary result.
  bool copy_into_self = true;
  bool ok = copy(src, dst, false, &x, &copy_into_self, nullptr);
  if (copy_into_self) {
    return 3;
  }
  return ok ? 0 : 1;
}

// Uses lstat, so a dangling symbolic link counts as existing. A failed lstat for whatever reason
// counts as absent.
bool exists(std::string const &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A scratch directory; engine calls run with it as working directory so that
// messages show short names.
class CopyEngine : public ScratchFixture {
 protected:
  // Runs once in the parent, before the first test of the suite. The forked children inherit the
  // program name, which gives the "tarvel: " prefix of the expected messages, and the initialised
  // hash state. What a child adds to its copy disappears when it exits.
  static void SetUpTestSuite() {
    set_program_name("tarvel");
    hash_init();
  }

  static void TearDownTestSuite() { forget_all(); }

  // Run BODY in a child whose working directory is the scratch directory.
  ChildResult in_dir(std::function<int()> const &body) const {
    // The nested lambda captures this local and BODY by reference. Both outlive the child's run,
    // because the child has its own copy of the memory from the fork.
    std::string dir = dir_;
    return run_in_child([&] {
      // 100 lies outside the 0, 1 and 3 that copy_status returns, so a failed chdir cannot pass
      // for the outcome of a copy.
      if (chdir(dir.c_str()) != 0) {
        return 100;
      }
      return body();
    });
  }

  // The usual way to run one copy: in_dir changes directory first, so SRC and DST may be relative,
  // and the messages quote them exactly as given here.
  ChildResult run_copy(char const *src, char const *dst, cp_options const &x) const {
    return in_dir([&] { return copy_status(src, dst, x); });
  }
};

// ---------------------------------------------------------------------------
// Options record

// Regex matching TEXT literally.
std::string literal(std::string const &text) {
  std::string pattern;
  for (char c : text) {
    // Puts a backslash before each regex metacharacter, so "a.b" becomes "a\.b". The assertion
    // texts are full of parentheses, and one has a '|', which would otherwise act as operators.
    if (strchr("\\^$.|?*+()[]{}", c)) {
      pattern += '\\';
    }
    pattern += c;
  }
  return pattern;
}

// Overwrites an enum field with the bytes of an int, which lets a test store numbers that have no
// enumerator, such as 4 or -1, without a cast at each use.
template <typename Field>
void store_raw(Field &field, int value) {
  // A field of another size must not compile: the memcpy below would spill into the neighbouring
  // fields or fill only part of this one.
  static_assert(sizeof field == sizeof value);
  memcpy(&field, &value, sizeof value);
}

// cp_options_default leaves sparse_mode at 0, which is not a valid mode, so a caller has to choose
// one before using the record. The backup type is also 0 then, but that value is valid, so the
// sparse mode is the condition reported.
TEST(ValidOptionsDeathTest, ResetOnlyRecordFailsOnSparseMode) {
  cp_options x;
  cp_options_default(&x);
  EXPECT_DEATH(valid_options(&x),
               literal("Assertion `VALID_SPARSE_MODE (co->sparse_mode)' failed."));
}

// The pointer has to be checked before a field is read; otherwise the child would die of a bad
// memory access and print no assertion text for the pattern to match.
TEST(ValidOptionsDeathTest, NullRecordFails) {
  EXPECT_DEATH(valid_options(nullptr), literal("valid_options: Assertion `co != NULL' failed."));
}

// Each row takes a record that is valid and breaks one condition, then expects the assertion to
// quote exactly that condition. The numeric rows sit just outside the accepted range: backup types
// run from 0 to 3, so 4 and -1 must fail.
TEST(ValidOptionsDeathTest, BrokenInvariantsNameTheirCondition) {
  struct Case {
    char const *what;
    std::function<void(cp_options &)> spoil;
    char const *condition;
  };
  Case const cases[] = {
      {"backup type 4", [](cp_options &x) { store_raw(x.backup_type, 4); },
       "VALID_BACKUP_TYPE (co->backup_type)"},
      {"negative backup type", [](cp_options &x) { store_raw(x.backup_type, -1); },
       "VALID_BACKUP_TYPE (co->backup_type)"},
      {"sparse mode 4", [](cp_options &x) { store_raw(x.sparse_mode, 4); },
       "VALID_SPARSE_MODE (co->sparse_mode)"},
      {"reflink mode 3", [](cp_options &x) { store_raw(x.reflink_mode, 3); },
       "VALID_REFLINK_MODE (co->reflink_mode)"},
      {"negative reflink mode", [](cp_options &x) { store_raw(x.reflink_mode, -1); },
       "VALID_REFLINK_MODE (co->reflink_mode)"},
      {"hard and symbolic links",
       [](cp_options &x) {
         // Either flag alone is not the problem; it is the pair that the record forbids.
         x.hard_link = true;
         x.symbolic_link = true;
       },
       "!(co->hard_link && co->symbolic_link)"},
      {"reflink always without auto sparseness",
       [](cp_options &x) {
         // Both values are valid by themselves, so the separate range checks pass and only the
         // condition that joins the two modes can fail.
         x.reflink_mode = REFLINK_ALWAYS;
         x.sparse_mode = SPARSE_NEVER;
       },
       "! (co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO)"},
  };
  for (Case const &c : cases) {
    // A fresh record for each row keeps one row's damage from triggering an earlier assertion in
    // the next.
    cp_options x = front_end_options();
    c.spoil(x);
    // EXPECT_DEATH runs the call in a child process and matches the pattern against its standard
    // error, so the abort does not end the test program.
    EXPECT_DEATH(valid_options(&x), literal(std::string("Assertion `") + c.condition + "' failed."))
        << c.what;
  }
}

// Neither path exists, so a copy that looked at the files first would report a stat error and
// return instead of aborting. Death with the sparse mode message shows that the record is checked
// before that.
TEST(ValidOptionsDeathTest, CopyChecksRecordBeforeTouchingFiles) {
  cp_options x;
  cp_options_default(&x);
  bool copy_into_self;
  EXPECT_DEATH(copy("/nonexistent", "/nonexistent2", false, &x, &copy_into_self, nullptr),
               literal("valid_options: Assertion `VALID_SPARSE_MODE (co->sparse_mode)' failed."));
}

TEST(ValidOptions, AcceptsValidSettings) {
  struct Case {
    // Held as an int because store_raw copies an int; the rows include both ends of the valid
    // range, 0 and 3.
    int backup_type;
    Sparse_type sparse;
    Reflink_type reflink;
  };
  Case const cases[] = {
      {0, SPARSE_AUTO, REFLINK_NEVER},   {3, SPARSE_AUTO, REFLINK_NEVER},
      {1, SPARSE_NEVER, REFLINK_AUTO},   {2, SPARSE_ALWAYS, REFLINK_AUTO},
      {0, SPARSE_AUTO, REFLINK_AUTO},    {0, SPARSE_AUTO, REFLINK_ALWAYS},
      {3, SPARSE_ALWAYS, REFLINK_NEVER},
  };
  for (Case const &c : cases) {
    cp_options x = front_end_options();
    store_raw(x.backup_type, c.backup_type);
    x.sparse_mode = c.sparse;
    x.reflink_mode = c.reflink;
    EXPECT_TRUE(valid_options(&x)) << c.backup_type << " " << c.sparse << " " << c.reflink;
  }
  cp_options x = front_end_options();
  // The link condition rejects only hard_link together with symbolic_link, so one of them alone
  // must pass.
  x.hard_link = true;
  EXPECT_TRUE(valid_options(&x));
}

// Pins the byte offsets, so that inserting, removing or reordering a field is noticed. Four 4-byte
// enums and the mode fill bytes 0 to 19, and the flags start at 20. The flag at 20 + 27 = 47 takes
// the last byte before reflink_mode at 48, so there is no padding between them.
TEST(CpOptionsDefault, RecordLayoutIsTheDocumentedOne) {
  EXPECT_EQ(sizeof(Dereference_symlink), 4u);
  EXPECT_EQ(sizeof(Sparse_type), 4u);
  EXPECT_EQ(offsetof(cp_options, backup_type), 0u);
  EXPECT_EQ(offsetof(cp_options, dereference), 4u);
  EXPECT_EQ(offsetof(cp_options, interactive), 8u);
  EXPECT_EQ(offsetof(cp_options, sparse_mode), 12u);
  EXPECT_EQ(offsetof(cp_options, mode), 16u);
  EXPECT_EQ(offsetof(cp_options, copy_as_regular), 20u);
  EXPECT_EQ(offsetof(cp_options, open_dangling_dest_symlink), 20u + 27u);
  EXPECT_EQ(offsetof(cp_options, reflink_mode), 48u);
  EXPECT_LT(offsetof(cp_options, dest_info), offsetof(cp_options, src_info));
}

TEST(CpOptionsDefault, ZeroesEverythingButThePrivilegeFlags) {
  cp_options x;
  // Fills the record with a nonzero pattern first: a field that the reset forgets keeps 0xa5 bytes
  // and makes the comparison fail.
  memset(&x, 0xa5, sizeof x);
  cp_options_default(&x);
  cp_options zero;
  memset(&zero, 0, sizeof zero);
  // These two flags depend on the privileges of the process running the test, so they are cleared
  // before the comparison. The memcmp then covers all bytes of the record, padding included.
  x.chown_privileges = false;
  x.owner_privileges = false;
  EXPECT_EQ(memcmp(&x, &zero, sizeof x), 0);
}

// Capabilities reported to the privilege layer by the fake query below.
unsigned int fake_effective;
// Zero makes the fake query succeed; any other value makes it fail with EPERM.
int fake_capget_result;

// Has the signature of capget, so it can be put in the privilege layer's table of calls. It
// ignores the header and answers from the two variables above, which must be set before the call.
int fake_capget(struct __user_cap_header_struct *, struct __user_cap_data_struct *data) {
  if (fake_capget_result != 0) {
    errno = EPERM;
    return -1;
  }
  // Clears two elements because the current capability interface splits its 64 bits over two
  // 32-bit structures, so DATA must point to an array of two. CAP_CHOWN (bit 0) and CAP_FOWNER
  // (bit 3) both lie in the first.
  memset(data, 0, 2 * sizeof *data);
  data[0].effective = fake_effective;
  data[0].permitted = fake_effective;
  return 0;
}

// Each flag must follow its own capability and not the other's. In the last row both bits are set
// but the query fails, and the flags must then be false: unknown privileges count as none.
TEST(CpOptionsDefault, PrivilegeFlagsFollowEffectivePrivileges) {
  struct Case {
    unsigned int effective;
    int capget_result;
    bool chown;
    bool owner;
  };
  Case const cases[] = {
      {1u << CAP_CHOWN, 0, true, false},
      {1u << CAP_FOWNER, 0, false, true},
      {(1u << CAP_CHOWN) | (1u << CAP_FOWNER), 0, true, true},
      {0, 0, false, false},
      {(1u << CAP_CHOWN) | (1u << CAP_FOWNER), -1, false, false},  // query fails
  };
  // The call table is process-wide and this test runs in the parent, so the real entries are kept
  // for restoring.
  auto saved = priv_set_calls;
  for (Case const &c : cases) {
    fake_effective = c.effective;
    fake_capget_result = c.capget_result;
    priv_set_calls.capget = fake_capget;
    cp_options x;
    cp_options_default(&x);
    // Restored straight after the one call that needs the fake, before anything is checked, so
    // that nothing later in the process sees it.
    priv_set_calls = saved;
    EXPECT_EQ(x.chown_privileges, c.chown) << c.effective << " " << c.capget_result;
    EXPECT_EQ(x.owner_privileges, c.owner) << c.effective << " " << c.capget_result;
  }
}

TEST(CpOptionsDefault, UnprivilegedProcessHasNeitherPrivilege) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to switch identity";
  }
  // The identity switch happens in a child, so the rest of the test program keeps running as root.
  ChildResult result = run_in_child([] {
    if (!become_unprivileged()) {
      return 10;
    }
    cp_options x;
    cp_options_default(&x);
    // Packs the flags into the exit status: 1 for chown, 2 for owner, 3 for both. The 10 above
    // stays distinct from these, and the expected 0 means neither.
    return (x.chown_privileges ? 1 : 0) + (x.owner_privileges ? 2 : 0);
  });
  EXPECT_EQ(result.status, 0);
}

// ---------------------------------------------------------------------------
// Size helpers

TEST(IoBlksize, SaneBlockSizeRaisedToSixtyFourKiB) {
  // The result never falls below 65536 in these rows. Unusable reports such as 0 and -1 give that
  // minimum, and larger sizes pass through unchanged up to 536870912 (2^29). One byte more is
  // taken as nonsense and falls back to 65536 rather than being capped.
  struct Case {
    blksize_t reported;
    size_t expected;
  };
  Case const cases[] = {
      {0, 65536},         {-1, 65536},        {512, 65536},
      {4096, 65536},      {8192, 65536},      {65536, 65536},
      {131072, 131072},   {1 << 20, 1 << 20}, {536870912, 536870912},
      {536870913, 65536},
  };
  for (Case const &c : cases) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_blksize = c.reported;
    EXPECT_EQ(io_blksize(&st), c.expected) << c.reported;
  }
}

// Block counts are in units of 512 bytes and the division rounds down. 1 MiB needs 1048576 / 512 =
// 2048 blocks, so 2048 is not sparse and 2047 is; 1024 bytes need 2, so 1 is sparse. FIFOs and
// devices are not sparse whatever their numbers say.
TEST(IsProbablySparse, FewerBlocksThanLengthNeedsOnRegularFiles) {
  struct Case {
    mode_t type;
    off_t size;
    blkcnt_t blocks;
    bool expected;
  };
  Case const cases[] = {
      {S_IFREG, 0, 0, false},       {S_IFREG, 4096, 8, false},       {S_IFREG, 1 << 20, 0, true},
      {S_IFREG, 1000, 1, false},  // 1000 / 512 is 1
      {S_IFREG, 1024, 1, true},     {S_IFREG, 1 << 20, 2048, false}, {S_IFREG, 1 << 20, 2047, true},
      {S_IFIFO, 1 << 20, 0, false}, {S_IFCHR, 1 << 20, 0, false},
  };
  for (Case const &c : cases) {
    struct stat st;
    memset(&st, 0, sizeof st);
    // The permission bits are there to show that only the file type part of the mode matters.
    st.st_mode = c.type | 0644;
    st.st_size = c.size;
    st.st_blocks = c.blocks;
    EXPECT_EQ(is_probably_sparse(&st), c.expected) << c.size << " " << c.blocks;
  }
}

// ---------------------------------------------------------------------------
// Copying regular files

TEST_F(CopyEngine, CopiesContentOfAssortedSizesAsNewFileWithModeSixHundred) {
  // The sizes surround the 64 KiB minimum buffer size: nothing, one byte, exactly one buffer, one
  // buffer plus a byte, and several MiB with an odd remainder.
  size_t const sizes[] = {0, 1, 65536, 65537, 3 * (1 << 20) + 123};
  for (size_t size : sizes) {
    // The size doubles as the seed, so each size has its own content.
    std::string data = random_bytes(size, static_cast<unsigned>(size));
    write_file(path("src"), data);
    // Gives the source a set-user-ID bit and wide permissions, none of which may reach the copy:
    // the check below expects exactly 0600.
    ASSERT_EQ(chmod(path("src").c_str(), 04755), 0);
    ChildResult result = run_copy("src", "dst", front_end_options());
    EXPECT_EQ(result.status, 0) << size;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(read_file(path("dst")) == data) << size;
    struct stat st = lstat_of(path("dst"));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << size;
    EXPECT_EQ(st.st_uid, geteuid());
    // Removed so that each round creates its destination anew; an existing one would take the
    // replacement path and print a "removed" line.
    ASSERT_EQ(unlink(path("dst").c_str()), 0);
  }
}

// With this mask a plain creation with mode 0600 would give 0600 & ~0277 = 0400, without owner
// write permission. The expected 0600 shows that the mode does not depend on the caller's umask.
TEST_F(CopyEngine, RestrictiveUmaskStillGivesModeSixHundred) {
  write_file(path("src"), "data");
  ChildResult result = in_dir([] {
    // Set inside the child, so the test program keeps its own umask.
    umask(0277);
    return copy_status("src", "dst", front_end_options());
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(lstat_of(path("dst")).st_mode & 07777, 0600u);
}

TEST_F(CopyEngine, SourceSymlinkIsFollowed) {
  write_file(path("target"), "through the link");
  // The relative target is resolved from the link's own directory, so the link works wherever the
  // copy runs.
  ASSERT_EQ(symlink("target", path("link").c_str()), 0);
  ChildResult result = run_copy("link", "dst", front_end_options());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(S_ISREG(lstat_of(path("dst")).st_mode));
  EXPECT_EQ(read_file(path("dst")), "through the link");
}

TEST_F(CopyEngine, PreservedTimestampsIncludeNanoseconds) {
  write_file(path("src"), "timed");
  // utimensat takes the access time first and the modification time second. The two differ in both
  // seconds and nanoseconds, so swapped or truncated values are noticed.
  struct timespec const times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("src").c_str(), times, 0), 0);
  cp_options x = front_end_options();
  x.preserve_timestamps = true;
  ChildResult result = run_copy("src", "dst", x);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // Reading a file can move its access time, so the copy is only examined with lstat, and the
  // expected values are the ones set above, not the source's times after the copy.
  struct stat st = lstat_of(path("dst"));
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
}

// Covers holes in the middle, at the end and throughout. A trailing hole is the delicate case:
// seeking past the end does not lengthen a file, so the length has to be set explicitly for the
// size to match, also when it is no multiple of a block (the 777 extra bytes).
TEST_F(CopyEngine, SparseSourceKeepsHolesAndExactLength) {
  struct Case {
    char const *what;
    off_t size;
    // Blocks that get data; the rest of the file is left as a hole, so an empty list gives a file
    // with no data at all.
    std::vector<off_t> data_blocks;
  };
  Case const cases[] = {
      {"hole between data", 64 * 65536, {0, 63}},
      {"trailing hole", 64 * 65536, {0, 10}},
      {"trailing hole of odd length", 64 * 65536 + 777, {5}},
      {"only a hole", 4 << 20, {}},
  };
  for (Case const &c : cases) {
    // A failed ASSERT inside the helper returns only from the helper; this wrapper makes it end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(write_sparse_file(path("src"), c.size, c.data_blocks));
    struct stat src_st = lstat_of(path("src"));
    // If the source itself has no holes, the checks on the copy's allocation would say nothing
    // about the engine.
    if (!is_probably_sparse(&src_st)) {
      GTEST_SKIP() << "the scratch file system does not keep holes";
    }
    ChildResult result = run_copy("src", "dst", front_end_options());
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    struct stat dst_st = lstat_of(path("dst"));
    EXPECT_EQ(dst_st.st_size, c.size) << c.what;
    EXPECT_TRUE(read_file(path("dst")) == read_file(path("src"))) << c.what;
    // The block limit that follows allows 128 * 512 = 65536 bytes more than the source uses, which
    // leaves room for file system overhead but not for a filled hole of these sizes.
    EXPECT_TRUE(is_probably_sparse(&dst_st)) << c.what;
    // The copy allocates the data blocks and not much more.
    EXPECT_LE(dst_st.st_blocks, src_st.st_blocks + 128) << c.what;
    ASSERT_EQ(unlink(path("dst").c_str()), 0);
  }
}

// The counterpart of the sparse test: zeros that were really written must not be turned into holes
// under the front end's settings.
TEST_F(CopyEngine, ZeroFilledAllocatedSourceStaysAllocated) {
  write_file(path("src"), std::string(1 << 20, '\0'));
  struct stat src_st = lstat_of(path("src"));
  // Some file systems store written zeros without allocating blocks; the source then looks sparse
  // and there is no allocation to preserve.
  if (is_probably_sparse(&src_st)) {
    GTEST_SKIP() << "the scratch file system does not allocate written zeros";
  }
  ChildResult result = run_copy("src", "dst", front_end_options());
  EXPECT_EQ(result.status, 0);
  struct stat dst_st = lstat_of(path("dst"));
  EXPECT_EQ(dst_st.st_size, 1 << 20);
  EXPECT_FALSE(is_probably_sparse(&dst_st));
  // 1048576 / 512 = 2048 blocks, the full length of the file.
  EXPECT_GE(dst_st.st_blocks, (1 << 20) / 512);
  EXPECT_TRUE(read_file(path("dst")) == std::string(1 << 20, '\0'));
}

// Opening a FIFO waits until the other end is opened too, so the writer has to be a separate
// process running at the same time as the copy.
TEST_F(CopyEngine, FifoSourceIsReadIntoRegularFile) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  std::string data = random_bytes(300000, 7);
  std::string fifo = path("fifo");
  // Empties the stdio buffers before the fork, so the child does not start with a copy of pending
  // output.
  fflush(nullptr);
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open(fifo.c_str(), O_WRONLY);
    size_t done = 0;
    while (fd >= 0 && done < data.size()) {
      // Writes at most 5000 bytes at a time, so the 300000 bytes take at least 60 writes and a
      // read may return less than a full buffer. The copy must go on until end of file, not stop
      // at a short read.
      ssize_t n = write(fd, data.data() + done, std::min<size_t>(5000, data.size() - done));
      if (n <= 0) {
        _exit(1);
      }
      done += n;
    }
    // _exit ends the child without running the test program's exit handlers. It also closes the
    // write end, which is what gives the reader its end of file.
    _exit(0);
  }
  ChildResult result = run_copy("fifo", "dst", front_end_options());
  // Reaps the writer. Its status is not needed, because data that did not arrive shows in the
  // content comparison below.
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  struct stat st = lstat_of(path("dst"));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(read_file(path("dst")) == data);
}

// The device is read like any other source: end of file comes at once, and the result is an empty
// regular file, not another device node.
TEST_F(CopyEngine, NullDeviceSourceGivesEmptyRegularFile) {
  ChildResult result = run_copy("/dev/null", "dst", front_end_options());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  struct stat st = lstat_of(path("dst"));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
}

// ---------------------------------------------------------------------------
// Refused sources and destinations

TEST_F(CopyEngine, RefusedOperandsLeaveEverythingAlone) {
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("missing", path("dangling").c_str()), 0);
  write_file(path("file"), "file");
  write_file(path("dst"), "old");
  struct Case {
    char const *src;
    char const *dst;
    char const *err;
  };
  Case const cases[] = {
      {"dir", "dst", "tarvel: omitting directory 'dir'\n"},
      {"dir", "new", "tarvel: omitting directory 'dir'\n"},
      {"dangling", "dst", "tarvel: cannot stat 'dangling': No such file or directory\n"},
      {"missing", "dst", "tarvel: cannot stat 'missing': No such file or directory\n"},
      {"file", "dir", "tarvel: cannot overwrite directory 'dir' with non-directory\n"},
      {"file", "file/x", "tarvel: cannot stat 'file/x': Not a directory\n"},
      {"file", "nodir/", "tarvel: cannot create regular file 'nodir/': Not a directory\n"},
  };
  for (Case const &c : cases) {
    // Repeated with backups on, because a refusal has to come before the old destination is
    // renamed: "dst~" must not appear and "dst" must keep its content.
    for (backup_type backups : {no_backups, simple_backups}) {
      ChildResult result = run_copy(c.src, c.dst, front_end_options(backups, true));
      EXPECT_EQ(result.status, 1) << c.src << " " << c.dst;
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(read_file(path("dst")), "old");
      EXPECT_EQ(read_file(path("file")), "file");
      EXPECT_FALSE(exists(path("new")));
      EXPECT_FALSE(exists(path("nodir")));
      EXPECT_FALSE(exists(path("dst~")));
      EXPECT_TRUE(S_ISDIR(lstat_of(path("dir")).st_mode));
    }
  }
}

TEST_F(CopyEngine, SameFileIsRefusedWithAndWithoutBackups) {
  write_file(path("f"), "precious");
  write_file(path("g"), "other");
  ASSERT_EQ(symlink("f", path("to_f").c_str()), 0);
  // Needed for the spelling "sub/../f", which resolves only if "sub" exists.
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  struct Case {
    char const *src;
    char const *dst;
  };
  // The same file reached by equal names, by two other spellings, and through a source link that
  // is followed. Comparing the names as strings would catch only the first row.
  Case const cases[] = {
      {"f", "f"},
      {"f", "./f"},
      {"./f", "sub/../f"},
      {"to_f", "f"},
  };
  for (Case const &c : cases) {
    for (backup_type backups : {no_backups, simple_backups, numbered_backups}) {
      ChildResult result = run_copy(c.src, c.dst, front_end_options(backups, true));
      EXPECT_EQ(result.status, 1) << c.src << " " << c.dst << " " << backups;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err,
                std::string("tarvel: '") + c.src + "' and '" + c.dst + "' are the same file\n");
      EXPECT_EQ(read_file(path("f")), "precious");
      EXPECT_TRUE(S_ISLNK(lstat_of(path("to_f")).st_mode));
      // No backup under either naming scheme: renaming "f" first would take the source away from
      // its own name.
      EXPECT_FALSE(exists(path("f~")));
      EXPECT_FALSE(exists(path("f.~1~")));
    }
  }
}

// Here the two names are separate directory entries of one inode, so dropping one does not lose
// the data. Writing into the existing "b" would truncate "a" as well, so the destination has to be
// a new file.
TEST_F(CopyEngine, OtherHardLinkOfSourceIsReplacedByNewFile) {
  write_file(path("a"), "shared data");
  ASSERT_EQ(link(path("a").c_str(), path("b").c_str()), 0);
  // Remembered to tell the original file from copies with equal content.
  ino_t inode = lstat_of(path("a")).st_ino;

  ChildResult result = run_copy("a", "b", front_end_options(no_backups, true));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "removed 'b'\n'a' -> 'b'\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(path("a")), "shared data");
  EXPECT_EQ(read_file(path("b")), "shared data");
  EXPECT_NE(lstat_of(path("b")).st_ino, inode);
  // "b" no longer refers to the source's inode, so "a" is its only link left.
  EXPECT_EQ(lstat_of(path("a")).st_nlink, 1u);

  // With a backup the destination's link becomes the backup.
  ASSERT_EQ(unlink(path("b").c_str()), 0);
  ASSERT_EQ(link(path("a").c_str(), path("b").c_str()), 0);
  result = run_copy("a", "b", front_end_options(simple_backups, true));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "'a' -> 'b' (backup: 'b~')\n");
  // The backup carries the source's inode, which shows that the old entry was renamed and not
  // copied.
  EXPECT_EQ(lstat_of(path("b~")).st_ino, inode);
  EXPECT_NE(lstat_of(path("b")).st_ino, inode);
  EXPECT_EQ(read_file(path("b")), "shared data");

  // The old backup is another link of the source: replacing it loses nothing.
  result = run_copy("a", "b", front_end_options(simple_backups, true));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "'a' -> 'b' (backup: 'b~')\n");
  EXPECT_EQ(read_file(path("a")), "shared data");
  // Before this copy "a" and "b~" shared an inode. Renaming the separate file "b" over "b~"
  // dropped that link, so the count went from 2 to 1.
  EXPECT_EQ(lstat_of(path("a")).st_nlink, 1u);
}

TEST_F(CopyEngine, DestinationSymlinkIsReplacedAndItsTargetKept) {
  write_file(path("src"), "new");
  write_file(path("target"), "target data");
  ASSERT_EQ(mkdir(path("target_dir").c_str(), 0755), 0);
  struct Case {
    char const *link_target;
    backup_type backups;
    char const *out;
  };
  // The link may lead to a file, to a directory or to the source itself, and each time only the
  // link is replaced. In the "src" row, writing through the link would truncate the source.
  Case const cases[] = {
      {"target", no_backups, "removed 'l'\n'src' -> 'l'\n"},
      {"target_dir", no_backups, "removed 'l'\n'src' -> 'l'\n"},
      {"src", no_backups, "removed 'l'\n'src' -> 'l'\n"},
      {"target", simple_backups, "'src' -> 'l' (backup: 'l~')\n"},
  };
  for (Case const &c : cases) {
    ASSERT_EQ(symlink(c.link_target, path("l").c_str()), 0);
    ChildResult result = run_copy("src", "l", front_end_options(c.backups, true));
    EXPECT_EQ(result.status, 0) << c.link_target;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(S_ISREG(lstat_of(path("l")).st_mode));
    EXPECT_EQ(read_file(path("l")), "new");
    EXPECT_EQ(read_file(path("target")), "target data");
    EXPECT_EQ(read_file(path("src")), "new");
    EXPECT_TRUE(S_ISDIR(lstat_of(path("target_dir")).st_mode));
    if (c.backups != no_backups) {
      // The backup must still be a symbolic link: the entry itself was renamed, not the file it
      // leads to.
      EXPECT_TRUE(S_ISLNK(lstat_of(path("l~")).st_mode));
      unlink(path("l~").c_str());
    }
    ASSERT_EQ(unlink(path("l").c_str()), 0);
  }
}

// ---------------------------------------------------------------------------
// Backups and removal

TEST_F(CopyEngine, OldDestinationIsRemovedOrBackedUpAsAskedAndVerboseSaysWhich) {
  // Each row sets up its own starting state and the loop clears it afterwards. In the last row
  // "dst" holds "new" and "dst~" holds "old"; copying "newer" must leave "newer" and "new", so
  // "old" is gone.
  struct Case {
    char const *what;
    char const *src_data;
    char const *dst;
    char const *dst_before;     // or nullptr: no such file
    char const *backup_before;  // DST~, or nullptr
    backup_type backups;
    bool verbose;
    char const *out;
    char const *backup_after;  // or "<missing>"
  } const cases[] = {
      {"removal, then the progress line", "new", "dst", "old", nullptr, no_backups, true,
       "removed 'dst'\n'src' -> 'dst'\n", "<missing>"},
      {"a new destination gets only the progress line", "new", "fresh", nullptr, nullptr,
       no_backups, true, "'src' -> 'fresh'\n", "<missing>"},
      {"a simple backup keeps the old destination", "new", "dst", "old", nullptr, simple_backups,
       true, "'src' -> 'dst' (backup: 'dst~')\n", "old"},
      // The state the row above leaves, with a newer source.
      {"without -v nothing is printed; the older backup is replaced", "newer", "dst", "new", "old",
       simple_backups, false, "", "new"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    std::string const backup = std::string(c.dst) + "~";
    write_file(path("src"), c.src_data);
    if (c.dst_before)
      write_file(path(c.dst), c.dst_before);
    if (c.backup_before)
      write_file(path(backup), c.backup_before);
    ChildResult result = run_copy("src", c.dst, front_end_options(c.backups, c.verbose));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(path(c.dst)), c.src_data);
    // read_file yields "<missing>" for a file that does not exist, so one comparison covers both
    // the rows with a backup and those without.
    EXPECT_EQ(read_file(path(backup)), c.backup_after);
    // The results are ignored because the rows without backups leave no second file to remove.
    unlink(path(c.dst).c_str());
    unlink(path(backup).c_str());
  }
}

// Each round renames the current "dst" to the next free number, so backup N holds the content from
// before copy N: "dst.~1~" has "version 0", and "version 3" remains in "dst".
TEST_F(CopyEngine, NumberedBackupsCountUp) {
  write_file(path("dst"), "version 0");
  for (int i = 1; i <= 3; i++) {
    write_file(path("src"), "version " + std::to_string(i));
    ChildResult result = run_copy("src", "dst", front_end_options(numbered_backups, true));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "'src' -> 'dst' (backup: 'dst.~" + std::to_string(i) + "~')\n");
  }
  EXPECT_EQ(read_file(path("dst.~1~")), "version 0");
  EXPECT_EQ(read_file(path("dst.~2~")), "version 1");
  EXPECT_EQ(read_file(path("dst.~3~")), "version 2");
  EXPECT_EQ(read_file(path("dst")), "version 3");
}

// A listening Unix socket at FILE; opening it for reading fails.
void make_socket(std::string const &file) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // Strictly less, so that the terminating null byte that strcpy adds still fits in the fixed-size
  // path array.
  ASSERT_LT(file.size(), sizeof address.sun_path);
  strcpy(address.sun_path, file.c_str());
  // bind creates the file system entry. It stays after the descriptor is closed, so the tests can
  // use it as a source.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  close(fd);
}

TEST_F(CopyEngine, UnreadableSourceLeavesTheDestinationAlone) {
  // The source is opened before the old destination is backed up or removed,
  // so a source that cannot be read changes nothing and prints no progress.
  make_socket(path("sock"));
  for (backup_type backups : {simple_backups, no_backups}) {
    SCOPED_TRACE(backups);
    write_file(path("dst"), "old");
    // The content alone could also come from a file that was written again; an unchanged inode
    // shows that the original is still in place.
    ino_t old_ino = lstat_of(path("dst")).st_ino;
    ChildResult result = run_copy("sock", "dst", front_end_options(backups, true));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tarvel: cannot open 'sock' for reading: No such device or address\n");
    EXPECT_EQ(read_file(path("dst")), "old");
    EXPECT_EQ(lstat_of(path("dst")).st_ino, old_ino);
    EXPECT_FALSE(exists(path("dst~")));
  }
}

// Exit statuses of the disk-full child beyond the copy's own 0 or 1.
enum { SKIP_NO_MOUNT = 77, WRONG_CONTENT = 78 };

// The source is 1 MiB and the destination file system holds 64 KiB, so creating the file works and
// writing it fails partway. With a backup the old file must return to its name; without one the
// old file is already removed when the error occurs.
TEST_F(CopyEngine, FullDiskFailsAndRestoresBackup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to mount a small file system";
  }
  write_file(path("src"), random_bytes(1 << 20, 3));
  ASSERT_EQ(mkdir(path("small").c_str(), 0755), 0);
  struct Case {
    backup_type backups;
    char const *out;
  };
  Case const cases[] = {
      {simple_backups,
       "'src' -> 'small/dst' (backup: 'small/dst~')\n'small/dst~' -> 'small/dst' (unbackup)\n"},
      {no_backups, "removed 'small/dst'\n'src' -> 'small/dst'\n"},
  };
  for (Case const &c : cases) {
    cp_options x = front_end_options(c.backups, true);
    // The child takes a private mount namespace and stops mount propagation, so the tmpfs is not
    // seen by the parent and goes away with the child. Each round therefore finds "small" empty,
    // and the content has to be checked before the child returns.
    ChildResult result = in_dir([&] {
      // The small file system exists only in this child's mount namespace.
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", "small", "tmpfs", 0, "size=64k") != 0) {
        // The conversion to int gives all return statements of the lambda one type, which return
        // type deduction requires.
        return int{SKIP_NO_MOUNT};
      }
      int fd = open("small/dst", O_WRONLY | O_CREAT, 0644);
      if (fd < 0 || write(fd, "old", 3) != 3 || close(fd) != 0) {
        return int{SKIP_NO_MOUNT};
      }
      int status = copy_status("src", "small/dst", x);
      std::string expected = c.backups == no_backups ? "" : "old";
      std::string actual = read_file("small/dst");
      // With a backup, "dst" must hold "old" again and "dst~" must be gone. Without one a partial
      // file may remain, so the only demand is that it be shorter than the source's 1 MiB.
      if (c.backups != no_backups ? actual != expected || exists("small/dst~")
                                  : actual.size() >= (1 << 20)) {
        return int{WRONG_CONTENT};
      }
      return status;
    });
    if (result.status == SKIP_NO_MOUNT) {
      GTEST_SKIP() << "cannot mount a small file system here";
    }
    EXPECT_EQ(result.status, 1) << c.backups;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "tarvel: error writing 'small/dst': No space left on device\n");
  }
}

TEST_F(CopyEngine, SymlinkAppearingAtDestinationIsNotWrittenThrough) {
  // A caller that knows the destination to be new skips its examination, so
  // a dangling link that appeared under the name meets the exclusive
  // creation: neither the link nor the file it names is written.
  write_file(path("src"), "data");
  ASSERT_EQ(symlink(path("missing").c_str(), path("dst").c_str()), 0);
  cp_options x = front_end_options(no_backups, true);
  ChildResult result = in_dir([&] {
    bool copy_into_self;
    // The third argument, true, says that the destination is new; the other tests pass false. The
    // progress line is printed before the creation is tried, so it appears although the copy
    // fails.
    return copy("src", "dst", true, &x, &copy_into_self, nullptr) ? 0 : 1;
  });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "tarvel: not writing through dangling symlink 'dst'\n");
  EXPECT_EQ(result.out, "'src' -> 'dst'\n");
  EXPECT_FALSE(exists(path("missing")));
  EXPECT_TRUE(S_ISLNK(lstat_of(path("dst")).st_mode));
}

TEST_F(CopyEngine, BackupThatWouldDestroySourceIsRefused) {
  write_file(path("foo.c"), "source");
  write_file(path("foo"), "old destination");
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  // Links to check that the comparison uses the entry a source link finally leads to, not the name
  // given on the call.
  ASSERT_EQ(symlink("foo.c", path("link.c").c_str()), 0);
  ASSERT_EQ(symlink("link.c", path("link2.c").c_str()), 0);
  // A second link keeps the source's data alive, so only its name is at stake.
  ASSERT_EQ(link(path("foo.c").c_str(), path("keep").c_str()), 0);
  struct Case {
    char const *src;
    char const *dst;
  };
  Case const cases[] = {
      {"foo.c", "foo"},                              // the backup name is the source name itself
      {"foo.c", "./foo"},                            // another spelling of the source's entry
      {"./foo.c", "sub/../foo"}, {"link.c", "foo"},  // the entry that the source link leads to
      {"link2.c", "foo"},                            // ... through two links
  };
  for (Case const &c : cases) {
    cp_options x = front_end_options(simple_backups, true);
    ChildResult result = in_dir([&] {
      // With this suffix the backup of "foo" would be "foo.c", the source itself. Set in the
      // child, so the parent's suffix stays as it was.
      simple_backup_suffix = ".c";
      return copy_status(c.src, c.dst, x);
    });
    EXPECT_EQ(result.status, 1) << c.src << " " << c.dst;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("tarvel: backing up '") + c.dst +
                              "' would destroy source;  '" + c.src + "' not copied\n");
    EXPECT_EQ(read_file(path("foo.c")), "source");
    EXPECT_EQ(read_file(path("foo")), "old destination");
    EXPECT_TRUE(S_ISLNK(lstat_of(path("link.c")).st_mode));
    // Still two links, "foo.c" and "keep". Had a backup been renamed over "foo.c", the count would
    // have dropped to 1.
    EXPECT_EQ(lstat_of(path("foo.c")).st_nlink, 2u);
  }
}

// ---------------------------------------------------------------------------
// Destinations created earlier in the run

TEST_F(CopyEngine, JustCreatedDestinationIsNotOverwrittenUnlessNumbered) {
  ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
  write_file(path("a/f"), "first");
  write_file(path("b/f"), "second");
  struct Case {
    // Whether the record has a table of created destinations. Without it the engine cannot know
    // that "d/f" came from this run and overwrites it, as the last row expects.
    bool with_dest_info;
    backup_type backups;
    bool second_copied;
  };
  // Numbered backups are the exception because each old file gets a name of its own, so the first
  // copy survives as "d/f.~1~". Simple and numbered-existing backups are refused just like no
  // backups.
  Case const cases[] = {
      {true, no_backups, false},
      {true, simple_backups, false},
      {true, numbered_existing_backups, false},
      {true, numbered_backups, true},
      {false, no_backups, true},
  };
  for (Case const &c : cases) {
    // Both copies run in the same child with the same record, because what the first one notes
    // about "d/f" is lost when the process ends.
    ChildResult result = in_dir([&] {
      cp_options x = front_end_options(c.backups);
      if (c.with_dest_info) {
        dest_info_init(&x);
        if (!x.dest_info) {
          return 10;
        }
      }
      int first = copy_status("a/f", "d/f", x);
      int second = copy_status("b/f", "d/f", x);
      // Combines the two results: 0 when both copies succeed, 1 when only the second is refused. A
      // failure of the first adds 2 and so never matches an expected status.
      return first * 2 + second;
    });
    EXPECT_EQ(result.status, c.second_copied ? 0 : 1) << c.with_dest_info << " " << c.backups;
    if (c.second_copied) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(read_file(path("d/f")), "second");
    } else {
      EXPECT_EQ(result.err, "tarvel: will not overwrite just-created 'd/f' with 'b/f'\n");
      EXPECT_EQ(read_file(path("d/f")), "first");
    }
    if (c.backups == numbered_backups) {
      EXPECT_EQ(read_file(path("d/f.~1~")), "first");
    }
    // Clears "d/f" and its backups so that the next row again starts with an empty directory.
    remove_tree(path("d"));
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
  }
}

TEST_F(CopyEngine, DestinationOfEarlierRunIsNotJustCreated) {
  write_file(path("src"), "new");
  write_file(path("dst"), "old");
  ChildResult result = in_dir([] {
    cp_options x = front_end_options();
    // The table is set up but empty: "dst" was written by the test, not by a copy in this process,
    // so it is an ordinary old file and may be replaced.
    dest_info_init(&x);
    return copy_status("src", "dst", x);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(path("dst")), "new");
}

}  // namespace
