// Tests of setting file times: range check, one call per operation, and the
// microsecond fallback with its process-wide memory.
#include "utimens.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

// One call that reached the system-call table.
struct Call {
  std::string name;
  int fd;            // descriptor or directory descriptor
  // Kept apart from the name because a std::string cannot hold a null pointer: a call made on a
  // descriptor alone shows false here and an empty string below.
  bool has_file;     // whether a name was passed
  std::string file;  // the name, when there was one
  int flags;         // utimensat only
  // The nanosecond calls fill ts and the microsecond calls fill tv; the pair that does not apply
  // keeps the zeros from make_call.
  struct timespec ts[2];
  struct timeval tv[2];
};

// Entries are in call order. SetUp empties the log, and a test that checks several rounds clears
// it between them, since the checks compare the whole list.
std::vector<Call> calls;
// Per call, the errno to fail with; 0 passes the call on to the system.
int utimensat_errno, futimens_errno, futimesat_errno, utimes_errno;

// Value-initialises the record, so whatever a recorder does not set reads as zero. A null name is
// recorded as absent, because building a std::string from a null pointer is undefined.
Call make_call(char const *name, int fd, char const *file) {
  Call call = {};
  call.name = name;
  call.fd = fd;
  call.has_file = file != nullptr;
  if (file)
    call.file = file;
  return call;
}

// Follows the system-call convention: a nonzero error goes into errno and gives -1; with zero,
// errno is left alone and the result is passed through.
int fail_or(int error, int result) {
  if (error != 0) {
    errno = error;
    return -1;
  }
  return result;
}

int recording_utimensat(int dirfd, char const *file, struct timespec const ts[2], int flags) {
  Call call = make_call("utimensat", dirfd, file);
  call.flags = flags;
  call.ts[0] = ts[0];
  call.ts[1] = ts[1];
  calls.push_back(call);
  // The entry is logged before the outcome is decided, so failed attempts count too. A forced
  // failure returns without entering the system, which leaves the file's times as they were.
  return utimensat_errno ? fail_or(utimensat_errno, 0) : utimensat(dirfd, file, ts, flags);
}

int recording_futimens(int fd, struct timespec const ts[2]) {
  Call call = make_call("futimens", fd, nullptr);
  call.ts[0] = ts[0];
  call.ts[1] = ts[1];
  calls.push_back(call);
  return futimens_errno ? fail_or(futimens_errno, 0) : futimens(fd, ts);
}

int recording_futimesat(int dirfd, char const *file, struct timeval const tv[2]) {
  Call call = make_call("futimesat", dirfd, file);
  call.tv[0] = tv[0];
  call.tv[1] = tv[1];
  calls.push_back(call);
  return futimesat_errno ? fail_or(futimesat_errno, 0) : futimesat(dirfd, file, tv);
}

int recording_utimes(char const *file, struct timeval const tv[2]) {
  // This call takes no descriptor, so -1 fills the slot.
  Call call = make_call("utimes", -1, file);
  call.tv[0] = tv[0];
  call.tv[1] = tv[1];
  calls.push_back(call);
  return utimes_errno ? fail_or(utimes_errno, 0) : utimes(file, tv);
}

std::vector<std::string> call_names() {
  std::vector<std::string> names;
  for (auto const &call : calls)
    names.push_back(call.name);
  return names;
}

// Puts the recorders in the system-call table for each test and gives it a fresh file with known
// times. Tests then check three things: which calls were made, what the file's times became, and
// what the probe remembers.
class Utimens : public ScratchFixture {
 protected:
  Utimens() : ScratchFixture(std::filesystem::temp_directory_path()), file_(path("file")) {}
  void SetUp() override {
    saved_ = utimens_calls;
    utimens_calls = {recording_utimensat, recording_futimens, recording_futimesat,
                     recording_utimes};
    // The probe's memory outlives a single test, so a missing call simulated earlier would
    // otherwise make this test start on the microsecond path.
    utimens_reset_probe();
    calls.clear();
    utimensat_errno = futimens_errno = futimesat_errno = utimes_errno = 0;

    // A fatal failure inside a called function only returns from that function; this wrapper stops
    // the setup here as well.
    ASSERT_NO_FATAL_FAILURE(ScratchFixture::SetUp());
    int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    // The starting times are set by calling the system directly rather than through the table, so
    // the log stays empty and the probe stays at 0. Access and modification differ, so a swap of
    // the two would show.
    struct timespec const start[2] = {{1000000, 0}, {2000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file_.c_str(), start, 0), 0);
  }

  void TearDown() override {
    utimens_calls = saved_;
    utimens_reset_probe();
  }

  // Uses EXPECT because the ASSERT macros return without a value, which a function returning a
  // struct does not allow.
  struct stat file_stats() const {
    struct stat st;
    EXPECT_EQ(stat(file_.c_str(), &st), 0);
    return st;
  }

  void expect_times(long atime_sec, long atime_nsec, long mtime_sec, long mtime_nsec) const {
    struct stat st = file_stats();
    EXPECT_EQ(st.st_atim.tv_sec, atime_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, atime_nsec);
    EXPECT_EQ(st.st_mtim.tv_sec, mtime_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, mtime_nsec);
  }

  struct utimens_calls saved_;
  std::string const file_;
};

TEST_F(Utimens, OutOfRangeNanosecondsChangeNothing) {
  // 1000000000 is the first value past the largest valid nanosecond count, 999999999. The first
  // four cases put the bad value on one side only, so checking just one of the two times would
  // fail here.
  struct Case {
    long atime_nsec, mtime_nsec;
  } const cases[] = {{1000000000, 0}, {0, 1000000000}, {-1, 5}, {5, -1}, {2000000000, 7}};
  int fd = open(file_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (auto const &c : cases) {
    struct timespec const ts[2] = {{5, c.atime_nsec}, {6, c.mtime_nsec}};
    errno = 0;
    EXPECT_EQ(utimens(file_.c_str(), ts), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(fdutimens(fd, file_.c_str(), ts), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  close(fd);
  EXPECT_TRUE(calls.empty());
  // State 0 means no nanosecond call has been tried yet: the range check comes before the probe as
  // well as before the calls.
  EXPECT_EQ(utimens_probe_state(), 0);
  expect_times(1000000, 0, 2000000, 0);
}

TEST_F(Utimens, DescriptorTakesOneFutimensCall) {
  int fd = open(file_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct timespec const ts[2] = {{123456789, 111222333}, {987654321, 999999999}};
  EXPECT_EQ(fdutimens(fd, file_.c_str(), ts), 0);
  close(fd);
  ASSERT_EQ(call_names(), (std::vector<std::string>{"futimens"}));
  EXPECT_EQ(calls[0].fd, fd);
  EXPECT_EQ(calls[0].ts[1].tv_nsec, 999999999);
  EXPECT_EQ(utimens_probe_state(), 1);
  expect_times(123456789, 111222333, 987654321, 999999999);
}

TEST_F(Utimens, NameTakesOneUtimensatCallThatFollowsLinks) {
  std::string link = dir_ + "/link";
  // The target is relative, so it resolves in the link's own directory.
  ASSERT_EQ(symlink("file", link.c_str()), 0);
  struct timespec const ts[2] = {{300, 1}, {400, 2}};
  EXPECT_EQ(utimens(link.c_str(), ts), 0);
  ASSERT_EQ(call_names(), (std::vector<std::string>{"utimensat"}));
  EXPECT_EQ(calls[0].fd, AT_FDCWD);
  EXPECT_EQ(calls[0].file, link);
  // With AT_SYMLINK_NOFOLLOW the times would land on the link itself, and the check of the target
  // below would fail.
  EXPECT_EQ(calls[0].flags, 0);
  expect_times(300, 1, 400, 2);
}

TEST_F(Utimens, NeitherDescriptorNorNameIsBadDescriptor) {
  struct timespec const ts[2] = {{1, 0}, {2, 0}};
  errno = 0;
  EXPECT_EQ(fdutimens(-1, nullptr, ts), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(calls.empty());
}

TEST_F(Utimens, MissingTimePairIsInvalid) {
  errno = 0;
  EXPECT_EQ(utimens(file_.c_str(), nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(calls.empty());
  expect_times(1000000, 0, 2000000, 0);
}

TEST_F(Utimens, NanosecondFailureOtherThanMissingIsFinal) {
  struct Case {
    // Picks the call under test: -1 leads to utimensat by name, 0 to futimens. Descriptor 0 is
    // only a number here, as the forced failure returns before the system sees it.
    int fd;
    int error;
  } const cases[] = {{-1, EACCES}, {-1, EROFS}, {0, EPERM}};
  struct timespec const ts[2] = {{1, 0}, {2, 0}};
  for (auto const &c : cases) {
    calls.clear();
    utimensat_errno = futimens_errno = c.error;
    errno = 0;
    EXPECT_EQ(fdutimens(c.fd, file_.c_str(), ts), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(calls.size(), 1u);
    // An error other than ENOSYS still shows that the call exists, so the probe settles on 1 and
    // the next case tries the nanosecond call again.
    EXPECT_EQ(utimens_probe_state(), 1);
  }
  expect_times(1000000, 0, 2000000, 0);
}

TEST_F(Utimens, MissingNanosecondCallByNameFallsBackToMicroseconds) {
  utimensat_errno = ENOSYS;
  // 1999 ns becomes 1 us and reads back as 1000 ns. 999999999 ns becomes 999999 us; rounding up
  // would give 1000000, which is outside the microsecond range.
  struct timespec const ts[2] = {{500, 1999}, {600, 999999999}};
  EXPECT_EQ(utimens(file_.c_str(), ts), 0);
  ASSERT_EQ(call_names(), (std::vector<std::string>{"utimensat", "futimesat"}));
  EXPECT_EQ(calls[1].fd, AT_FDCWD);
  EXPECT_EQ(calls[1].file, file_);
  // Truncated, not rounded.
  EXPECT_EQ(calls[1].tv[0].tv_sec, 500);
  EXPECT_EQ(calls[1].tv[0].tv_usec, 1);
  EXPECT_EQ(calls[1].tv[1].tv_usec, 999999);
  EXPECT_EQ(utimens_probe_state(), -1);
  expect_times(500, 1000, 600, 999999000);
}

// With no nanosecond call on descriptors, the microsecond call on the
// descriptor comes next; if it fails, the name is tried when there is one.
TEST_F(Utimens, MicrosecondDescriptorCallThenNameWhenItFails) {
  struct Case {
    char const *what;
    int futimesat_errno;
    bool by_name;  // an open descriptor and the name, else descriptor 0 alone
    struct timespec ts[2];
    int result;
    int error;  // with a result of -1
    std::vector<std::string> calls;
    std::vector<long> times;  // afterwards: access s, ns, modification s, ns; or not checked
  } const cases[] = {
      {"a failure falls back to the name",
       EBADF,
       true,
       {{700, 1999}, {800, 0}},
       0,
       0,
       {"futimens", "futimesat", "utimes"},
       {700, 1000, 800, 0}},
      {"a call that works is enough",
       0,
       true,
       {{900, 5000}, {901, 0}},
       0,
       0,
       {"futimens", "futimesat"},
       {900, 5000, 901, 0}},
      {"a failure without a name is returned",
       EIO,
       false,
       {{1, 0}, {2, 0}},
       -1,
       EIO,
       {"futimens", "futimesat"},
       {}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    // Each case ends with the probe at -1. Without this reset the next one would skip futimens and
    // its expected call list would not match.
    utimens_reset_probe();
    futimens_errno = ENOSYS;
    futimesat_errno = c.futimesat_errno;
    int fd = 0;
    if (c.by_name) {
      fd = open(file_.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
    }
    errno = 0;
    EXPECT_EQ(fdutimens(fd, c.by_name ? file_.c_str() : nullptr, c.ts), c.result);
    // errno is meaningful only after a failure; in the fallback case the overall result is 0
    // although two calls failed on the way.
    if (c.result != 0) {
      EXPECT_EQ(errno, c.error);
    }
    if (c.by_name)
      close(fd);
    // Must be fatal, because the checks below index into the log by position.
    ASSERT_EQ(call_names(), c.calls);
    if (c.calls.size() == 3) {
      // The descriptor call got no name; the name call after it did.
      EXPECT_EQ(calls[1].fd, fd);
      EXPECT_FALSE(calls[1].has_file);
      EXPECT_EQ(calls[2].file, file_);
      EXPECT_EQ(calls[2].tv[0].tv_usec, 1);
    }
    if (!c.times.empty())
      expect_times(c.times[0], c.times[1], c.times[2], c.times[3]);
  }
}

TEST_F(Utimens, AfterMissingNanosecondCallLaterCallsSkipIt) {
  futimens_errno = ENOSYS;
  struct timespec const ts[2] = {{10, 0}, {20, 0}};
  int fd = open(file_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fdutimens(fd, nullptr, ts), 0);
  EXPECT_EQ(utimens_probe_state(), -1);

  // Even a nanosecond call that would now work is not tried again.
  futimens_errno = 0;
  calls.clear();
  struct timespec const later[2] = {{30, 2500}, {40, 0}};
  EXPECT_EQ(fdutimens(fd, nullptr, later), 0);
  // The memory is shared by both entry points: ENOSYS from futimens also makes the call by name
  // skip utimensat, which was never set to fail in this test.
  EXPECT_EQ(utimens(file_.c_str(), later), 0);
  close(fd);
  EXPECT_EQ(call_names(), (std::vector<std::string>{"futimesat", "futimesat"}));
  EXPECT_EQ(utimens_probe_state(), -1);
  // 2500 ns is cut to 2 us, so 2000 ns reads back; the nanosecond call would have kept the 500.
  expect_times(30, 2000, 40, 0);
}

TEST_F(Utimens, SystemCallsSetNanosecondTimes) {
  // Puts the real table back for the whole test, so nothing is logged and the file's times and the
  // probe state are the only evidence.
  utimens_calls = saved_;
  struct timespec const ts[2] = {{1700000000, 123456789}, {1600000000, 42}};
  EXPECT_EQ(utimens(file_.c_str(), ts), 0);
  expect_times(1700000000, 123456789, 1600000000, 42);
  int fd = open(file_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct timespec const again[2] = {{11, 12}, {13, 14}};
  EXPECT_EQ(fdutimens(fd, nullptr, again), 0);
  close(fd);
  expect_times(11, 12, 13, 14);
  EXPECT_EQ(utimens_probe_state(), 1);
}

}  // namespace
