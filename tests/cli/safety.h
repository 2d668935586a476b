// Pieces shared by the fault and race tests: a fixture that records and
// compares what files hold, a program run that waits on a FIFO source so the
// test can act in the middle of a copy, small tmpfs mounts, and bounded waits.
#ifndef TARVEL_TESTS_CLI_SAFETY_H
#define TARVEL_TESTS_CLI_SAFETY_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

// How long a test waits for the program to reach a point before giving up.
constexpr std::chrono::milliseconds kDeadline{5000};

// Check CONDITION about every millisecond until it holds or TIMEOUT has
// passed. Returns whether it held.
bool wait_until(std::function<bool()> const &condition,
                std::chrono::milliseconds timeout = kDeadline);

// The owner, mode, inode and content of a file, to compare before and after.
struct FileState {
  bool exists = false;
  std::string content;  // the bytes of a regular file, the target of a link
  mode_t type = 0;      // S_IFMT bits
  mode_t mode = 0;      // permission, set-ID and sticky bits
  uid_t uid = 0;
  gid_t gid = 0;
  ino_t ino = 0;
  struct timespec atime = {0, 0};
  struct timespec mtime = {0, 0};
};

// What PATH (absolute, a final link not followed) is now.
FileState file_state(std::string const &path);

// A tmpfs mounted on an existing directory while the object lives.
class TmpfsMount {
 public:
  // Mount on DIR with OPTIONS (such as "size=256k,nr_inodes=16").
  TmpfsMount(std::string dir, std::string const &options);
  ~TmpfsMount();
  TmpfsMount(TmpfsMount const &) = delete;
  TmpfsMount &operator=(TmpfsMount const &) = delete;

  bool ok() const { return error_ == 0; }
  int error() const { return error_; }  // errno of the failed mount, else 0
  // Make the mount read-only. Returns false with errno set.
  bool remount_read_only();

 private:
  std::string dir_;
  int error_ = 0;
};

// In a test body: skip the test when the mount M could not be made for lack
// of privilege, fail it when it could not be made otherwise.
#define SKIP_OR_ASSERT_MOUNTED(m)                                               \
  do {                                                                          \
    if ((m).error() == EPERM)                                                   \
      GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(EPERM);              \
    ASSERT_TRUE((m).ok()) << "cannot mount a tmpfs: " << strerror((m).error()); \
  } while (0)

// In a test body: make the directory DIR in the scratch directory and mount
// a tmpfs with OPTIONS on it, held by the variable M. The test skips without
// root, and fails when the mount cannot be made otherwise.
#define MOUNT_TMPFS_OR_SKIP(m, dir, options) \
  if (!running_as_root())                    \
    GTEST_SKIP() << "needs root to mount";   \
  make_dir(dir);                             \
  TmpfsMount m(path(dir), options);          \
  SKIP_OR_ASSERT_MOUNTED(m)

// In a test body of a SafetyTest: the strace program as the variable VAR,
// when it is installed and can trace here; else the test skips.
#define USABLE_STRACE_OR_SKIP(var)         \
  std::string const var = usable_strace(); \
  if (var.empty())                         \
  GTEST_SKIP() << "strace is missing or cannot trace here"

// In a test body of a SafetyTest: give directory REL the default list that
// write_default_list makes; the test skips where the file system keeps no
// lists and fails when the list cannot be written otherwise.
#define DEFAULT_LIST_OR_SKIP(rel, user, mask, other)     \
  if (write_default_list(rel, user, mask, other) != 0) { \
    if (errno == ENOTSUP || errno == EOPNOTSUPP)         \
      GTEST_SKIP() << "no access lists on " << dir_;     \
    FAIL() << strerror(errno);                           \
  }

// The program running on a thread of its own, reading a FIFO that the test
// writes: the test can act while the program waits for data, then send the
// rest. Destroying the object ends the data and waits for the program.
class FifoRun {
 public:
  // Start RUN, which runs the program reading the FIFO at FIFO_PATH.
  FifoRun(std::string fifo_path, std::function<RunResult()> run);
  ~FifoRun();
  FifoRun(FifoRun const &) = delete;
  FifoRun &operator=(FifoRun const &) = delete;

  // Wait until the program has opened the FIFO. Returns false at the deadline.
  bool wait_for_reader();
  // Write all of DATA (opening the FIFO first if need be). Returns false when
  // the reader went away or the FIFO could not be opened.
  bool send(std::string const &data);
  // End the data and wait for the program; its result.
  RunResult const &finish();

 private:
  std::string fifo_path_;
  int fd_ = -1;
  bool finished_ = false;
  std::atomic<bool> program_done_{false};
  RunResult result_;
  std::thread thread_;
};

// The program run on a thread of its own, for a test that acts while it runs
// and then collects its result. Destroying the object waits for the program.
class Background {
 public:
  explicit Background(std::function<RunResult()> run);
  ~Background();
  Background(Background const &) = delete;
  Background &operator=(Background const &) = delete;

  bool done() const { return done_; }
  RunResult const &finish();

 private:
  std::atomic<bool> done_{false};
  RunResult result_;
  std::thread thread_;
};

// A fixture for the fault and race tests: the scratch directory plus checks
// of whole file states.
// The names in the directory PATH, sorted, without "." and "..", in *NAMES.
// Returns false with errno set when the directory cannot be read.
bool list_directory(std::string const &path, std::vector<std::string> *names);

// The system call a trace line "PID name(arguments) = result" records, with
// in *START where its name begins: the text up to the "(" (the rest of the
// line when there is none, as in a resumed call). "" for a line that records
// no call: an empty one, or a note of strace's ("+++ exited", "--- SIGCHLD").
std::string traced_call(std::string const &line, size_t *start = nullptr);

class SafetyTest : public ScratchTest {
 protected:
  FileState state_of(std::string const &rel) const { return file_state(path(rel)); }

  // Expect REL to be exactly as BEFORE was: same inode, content, type, mode
  // and owner. WHAT names the case in a failure.
  void expect_unchanged(std::string const &rel, FileState const &before,
                        std::string const &what) const;

  // Expect REL to be a regular file with CONTENT, MODE and owner UID:GID.
  void expect_file(std::string const &rel, std::string const &content, mode_t mode, uid_t uid,
                   gid_t gid, std::string const &what) const;

  // The names in directory REL, sorted, without "." and "..".
  std::vector<std::string> names_in(std::string const &rel) const;

  // The names in directory REL that the program makes for its own use (a
  // copy in progress, a private directory), sorted.
  std::vector<std::string> hidden_names_in(std::string const &rel) const;

  // Give REL a second name in the scratch pins directory, so that its inode
  // stays in use and no new file can get the same number: a replaced file
  // then always shows as a new inode.
  void pin(std::string const &rel);

  // Fill the file system holding directory REL with empty files REL/fillN
  // until no inode is left.
  void use_up_inodes(std::string const &rel);

  // Remove everything inside directory REL, keeping REL itself.
  void empty_dir(std::string const &rel);

  // A file REL with CONTENT and MODE owned by UID:GID (ownership only when
  // running as root).
  void write_owned(std::string const &rel, std::string const &content, mode_t mode, uid_t uid,
                   gid_t gid);

  // Give directory REL a default access list that every file made inside
  // inherits: the owner 7, the ordinary identity USER, the group 5, the mask
  // MASK and others OTHER. Returns 0, or -1 with errno set (ENOTSUP or
  // EOPNOTSUPP where the file system keeps no lists).
  int write_default_list(std::string const &rel, int user, int mask, int other) const;

  // Put a file "old" with mode 0644, owned by user_id():group_id(), alone in
  // directory DIR as DIR/dst; run the program with ARGS and OPTIONS, and
  // expect it to fail: status 1, no output, the message ERR, DIR/dst exactly
  // as it was and nothing else in DIR. NAME and the options VARIANT name the
  // case in failures.
  void expect_failure_keeps_old_file(std::string const &dir, std::string const &name,
                                     std::vector<std::string> const &variant,
                                     std::vector<std::string> const &args,
                                     RunOptions const &options, std::string const &err);

  // Run the program with ARGS through a shell that first writes its process
  // id to the file "pid" in the scratch directory, so that the test can kill
  // it or look at it; messages name the program "tarvel".
  RunResult run_noting_pid(std::vector<std::string> const &args);

  // The process id that run_noting_pid noted, or 0 when none came in time.
  pid_t noted_pid();

  // Expect R to be a run killed by SIGKILL that wrote nothing on either
  // stream.
  static void expect_killed_quietly(RunResult const &r);

  // Options that run the program as the ordinary identity.
  static RunOptions as_nobody(std::string const &cwd = "");

  // The strace program when it is installed and can trace here, else "".
  std::string usable_strace();

  // Run the program with ARGS under STRACE with the options TRACING (after
  // "-f -qq -y"), the trace written to "trace" in the scratch directory.
  // Messages name the program "tarvel", as when it is started by that name.
  RunResult run_traced(std::string const &strace, std::vector<std::string> const &tracing,
                       std::vector<std::string> const &args, RunOptions options = {});

  // The lines of the trace "trace" as they stand now.
  std::vector<std::string> trace_lines() const;

  // The caller's ids, or the ordinary identity's when running as root.
  static uid_t user_id() { return running_as_root() ? kUnprivilegedId : getuid(); }
  static gid_t group_id() { return running_as_root() ? kUnprivilegedId : getgid(); }

 private:
  int pins_ = 0;
};

// A fault or race test that holds the program with the FIFO "fifo" in the
// scratch directory: a source the test feeds (FifoRun), or one a strip
// program reads.
class FifoTest : public SafetyTest {
 protected:
  void SetUp() override;
};

// Options that run strace in place of the built program, with the extra
// environment ENV and the sanitizer's leak check off (it refuses to run under
// a tracer). Their program is empty when strace is not installed or cannot
// trace here, with the reason in *WHY.
RunOptions strace_options(std::vector<std::string> env, std::string *why);

// SIZE bytes of varied, never-zero data (so no block of it looks like a hole).
std::string pattern(size_t size, char seed = 'a');

// The absolute name of the executable NAME found on PATH, or "" when there is
// none (tests of optional tools skip then).
std::string find_program(std::string const &name);

#endif
