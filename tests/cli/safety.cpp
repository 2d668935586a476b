/*
 * Sets up files, mounts and program runs for tests, then judges what a run left behind. A typical
 * check takes a FileState with file_state, runs the program and hands the state to
 * expect_unchanged, which reads the file again and compares. FifoRun and Background put the run on
 * a second thread so that the test can act meanwhile; their result is ready to read once finish
 * has joined that thread. Waits for another process go through wait_until, which polls up to a
 * deadline, so a program that never reaches the awaited point makes the wait fail instead of hang.
 */
#include "safety.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../unit/acl_xattr.h"
#include "scratch.h"

// The condition comes before the clock, so it is tested at least once even with a zero timeout,
// and once more after a sleep that overran the deadline. The steady clock keeps changes of the
// system time from stretching or cutting the wait.
bool wait_until(std::function<bool()> const &condition, std::chrono::milliseconds timeout) {
  auto const end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A failed lstat, whatever its errno, gives the default state with exists false. The times are
// taken before the content is read, so the read cannot alter the ones returned.
FileState file_state(std::string const &path) {
  FileState state;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return state;
  state.exists = true;
  state.type = st.st_mode & S_IFMT;
  state.mode = st.st_mode & 07777;
  state.uid = st.st_uid;
  state.gid = st.st_gid;
  state.ino = st.st_ino;
  state.atime = st.st_atim;
  state.mtime = st.st_mtim;
  // Only links and regular files have their content read. Opening a FIFO here could block until a
  // writer came.
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n > 0)
      state.content.assign(target, static_cast<size_t>(n));
  } else if (S_ISREG(st.st_mode)) {
    // Looking must not move the access time that a test compares; only the
    // owner (or root) may ask for that.
    int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    if (fd < 0 && errno == EPERM)
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[65536];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0)
        state.content.append(buf, static_cast<size_t>(n));
      close(fd);
    }
  }
  return state;
}

// A failure is kept in error_ for the test body to judge, since a constructor can neither return a
// value nor skip the test.
TmpfsMount::TmpfsMount(std::string dir, std::string const &options) : dir_(std::move(dir)) {
  if (mount("tarvel-test", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    error_ = errno;
}

TmpfsMount::~TmpfsMount() {
  if (error_ != 0)
    return;
  // A program the test left running may still hold the mount busy.
  if (umount(dir_.c_str()) != 0 && umount2(dir_.c_str(), MNT_DETACH) != 0)
    ADD_FAILURE() << "cannot unmount " << dir_ << ": " << strerror(errno);
}

// A remount replaces the mount's flags, so nosuid and nodev are given again; leaving them out
// would drop them.
bool TmpfsMount::remount_read_only() {
  return mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
               nullptr) == 0;
}

// The thread may run before the constructor returns. That works because thread_ is the last member
// declared: result_ and program_done_ are already initialized when the lambda starts.
FifoRun::FifoRun(std::string fifo_path, std::function<RunResult()> run)
    : fifo_path_(std::move(fifo_path)), thread_([this, run] {
        result_ = run();
        program_done_ = true;
      }) {}

// The thread must be joined before thread_ is destroyed, as destroying a joinable std::thread ends
// the whole process.
FifoRun::~FifoRun() {
  finish();
}

bool FifoRun::wait_for_reader() {
  if (fd_ >= 0)
    return true;
  // Without a reader, a nonblocking open for writing fails at once with ENXIO;
  // a reader blocked in its own open counts as one. A program that has ended
  // will never come.
  wait_until([this] {
    fd_ = open(fifo_path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd_ >= 0 || errno != ENXIO || program_done_;
  });
  // The answer of wait_until is not enough: it is also true when open failed for another reason or
  // the program ended. Only a valid fd_ means that a reader came.
  if (fd_ < 0)
    return false;
  // Back to blocking mode, so that send waits when the pipe is full instead of failing with
  // EAGAIN.
  int flags = fcntl(fd_, F_GETFL);
  return fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Empty data still opens the FIFO, so it can serve to wait for the reader without feeding it.
bool FifoRun::send(std::string const &data) {
  if (!wait_for_reader())
    return false;
  // A reader that has gone would raise SIGPIPE: hold it back for this thread
  // only (children forked later must not inherit a changed disposition) and
  // take it off again if it was raised.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  bool ok = true;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // A write may take only part of the data; the next round goes on from there.
    done += static_cast<size_t>(n);
  }
  // The pending SIGPIPE has to be taken before the old mask returns, or it would be delivered at
  // that moment. The zero timeout keeps this from waiting if none is pending.
  if (!ok && errno == EPIPE) {
    struct timespec no_wait = {0, 0};
    sigtimedwait(&pipe_set, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return ok;
}

RunResult const &FifoRun::finish() {
  if (finished_)
    return result_;
  // A program still waiting to open the FIFO is let through to the end of
  // its data.
  if (fd_ < 0)
    wait_for_reader();
  // Close before joining: while this end is open the reader sees no end of file, and the join
  // would wait for a program that waits for data.
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  thread_.join();
  // Later calls, including the destructor's, return the stored result at once; joining twice would
  // throw.
  finished_ = true;
  return result_;
}

Background::Background(std::function<RunResult()> run)
    : thread_([this, run] {
        result_ = run();
        done_ = true;
      }) {}

Background::~Background() {
  finish();
}

// May be called again: after the first join the thread is no longer joinable. The reference is
// good only while the object lives.
RunResult const &Background::finish() {
  if (thread_.joinable())
    thread_.join();
  return result_;
}

// Being installed is not enough, as tracing may be forbidden, so a trivial program is traced as a
// probe.
std::string SafetyTest::usable_strace() {
  std::string const strace = find_program("strace");
  if (strace.empty())
    return "";
  RunOptions o;
  o.program = strace;
  return run({"-qq", "-o", "/dev/null", "/bin/true"}, o).status == 0 ? strace : "";
}

// The order matters: strace takes its own options up to the first plain word, then treats that as
// the command and the rest as its arguments. The program is started by its full path and its
// messages carry that path, so it is cut down to the short name in the error text.
RunResult SafetyTest::run_traced(std::string const &strace, std::vector<std::string> const &tracing,
                                 std::vector<std::string> const &args, RunOptions options) {
  std::vector<std::string> traced = {"-f", "-qq", "-y", "-o", path("trace")};
  traced.insert(traced.end(), tracing.begin(), tracing.end());
  traced.push_back(TARVEL_BINARY);
  traced.insert(traced.end(), args.begin(), args.end());
  options.program = strace;
  // A sanitizer build's leak check refuses to run under a tracer.
  options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  RunResult result = run(traced, options);
  std::string const full = std::string(TARVEL_BINARY) + ": ";
  for (size_t at; (at = result.err.find(full)) != std::string::npos;)
    result.err.replace(at, full.size(), "tarvel: ");
  return result;
}

// A last line without a newline is kept, and a final newline adds no empty entry: "a\n\nb\n" gives
// "a", "" and "b". While the program still runs, the last line may be incomplete.
std::vector<std::string> SafetyTest::trace_lines() const {
  std::vector<std::string> lines;
  std::string const text = read_file("trace");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// For "123 openat(AT_FDCWD" the name starts at 4 and "openat" is returned. *START is also set when
// the result is "": to npos for a line with no text after the digits, or to the place of the note.
// Check the result before using it.
std::string traced_call(std::string const &line, size_t *start) {
  size_t const name_start = line.find_first_not_of("0123456789 ");
  if (start != nullptr)
    *start = name_start;
  if (name_start == std::string::npos || line.compare(name_start, 3, "+++") == 0 ||
      line.compare(name_start, 3, "---") == 0)
    return "";
  return line.substr(name_start, line.find('(', name_start) - name_start);
}

// The entries stand in the order the kernel demands, and a named user makes the mask entry
// compulsory. The mask caps the named user and the group: with USER 7 and MASK 5 the identity
// effectively gets 5.
int SafetyTest::write_default_list(std::string const &rel, int user, int mask, int other) const {
  return write_acl_xattr(path(rel), "system.posix_acl_default",
                         {{ACL_USER_OBJ, 7, 0},
                          {ACL_USER, user, kUnprivilegedId},
                          {ACL_GROUP_OBJ, 5, 0},
                          {ACL_MASK, mask, 0},
                          {ACL_OTHER, other, 0}});
}

// The times are not compared; a test that cares about them must do so itself. The inode check is
// sure to notice a replaced file only if REL was pinned before the run.
void SafetyTest::expect_unchanged(std::string const &rel, FileState const &before,
                                  std::string const &what) const {
  FileState now = state_of(rel);
  ASSERT_TRUE(before.exists) << what << ": " << rel << " was missing before";
  EXPECT_TRUE(now.exists) << what << ": " << rel << " is gone";
  if (!now.exists)
    return;
  EXPECT_EQ(now.ino, before.ino) << what << ": " << rel << " was replaced";
  EXPECT_EQ(now.type, before.type) << what << ": " << rel;
  EXPECT_EQ(now.content, before.content) << what << ": " << rel;
  EXPECT_EQ(now.mode, before.mode) << what << ": mode of " << rel;
  EXPECT_EQ(now.uid, before.uid) << what << ": owner of " << rel;
  EXPECT_EQ(now.gid, before.gid) << what << ": group of " << rel;
}

void SafetyTest::expect_file(std::string const &rel, std::string const &content, mode_t mode,
                             uid_t uid, gid_t gid, std::string const &what) const {
  FileState now = state_of(rel);
  EXPECT_TRUE(now.exists) << what << ": " << rel << " is missing";
  if (!now.exists)
    return;
  EXPECT_EQ(now.type, static_cast<mode_t>(S_IFREG)) << what << ": " << rel;
  EXPECT_EQ(now.content, content) << what << ": " << rel;
  EXPECT_EQ(now.mode, mode) << what << ": mode of " << rel;
  EXPECT_EQ(now.uid, uid) << what << ": owner of " << rel;
  EXPECT_EQ(now.gid, gid) << what << ": group of " << rel;
}

// Sorting is needed because readdir promises no order, and callers compare whole lists. *NAMES is
// emptied first, so it holds nothing stale on failure.
bool list_directory(std::string const &path, std::vector<std::string> *names) {
  names->clear();
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr)
    return false;
  while (struct dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names->push_back(name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

// A directory that cannot be listed is recorded as a failure and gives an empty list; the test
// goes on, since a function that returns a value cannot use the ASSERT macros.
std::vector<std::string> SafetyTest::names_in(std::string const &rel) const {
  std::vector<std::string> names;
  if (!list_directory(path(rel), &names))
    ADD_FAILURE() << "cannot list " << rel << ": " << strerror(errno);
  return names;
}

std::vector<std::string> SafetyTest::hidden_names_in(std::string const &rel) const {
  std::vector<std::string> hidden;
  for (auto const &name : names_in(rel))
    if (name.rfind(".tarvel-", 0) == 0)
      hidden.push_back(name);
  return hidden;
}

// An ASSERT failing in the base SetUp returns only from that function, hence the wrapper that
// stops here too.
void FifoTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(SafetyTest::SetUp());
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0) << strerror(errno);
}

// A hard link cannot cross file systems, so REL must be on the same one as the pins directory; a
// file on a separate tmpfs cannot be pinned. The counter gives each pin its own name: pins/0,
// pins/1 and so on.
void SafetyTest::pin(std::string const &rel) {
  if (!exists("pins")) {
    ASSERT_NO_FATAL_FAILURE(make_dir("pins"));
  }
  std::string const pin_name = path("pins/" + std::to_string(pins_++));
  ASSERT_EQ(link(path(rel).c_str(), pin_name.c_str()), 0) << rel << ": " << strerror(errno);
}

// Meant for a small mount: with nr_inodes=16 the open fails before sixteen files are made. The cap
// stops a run on a large file system. O_EXCL makes sure each round takes a new inode, so names
// left from an earlier fill fail with EEXIST.
void SafetyTest::use_up_inodes(std::string const &rel) {
  for (int i = 0; i < 100000; i++) {
    std::string const name = path(rel + "/fill" + std::to_string(i));
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC) << name << ": " << strerror(errno);
      return;
    }
    close(fd);
  }
  FAIL() << "the inodes of " << rel << " never ran out";
}

// The names are collected before the first removal, so deleting does not disturb the listing.
void SafetyTest::empty_dir(std::string const &rel) {
  for (auto const &name : names_in(rel))
    ASSERT_TRUE(remove_tree(path(rel + "/" + name)))
        << rel << "/" << name << ": " << strerror(errno);
}

// Without root the ids are ignored and the file stays the caller's, which is what user_id and
// group_id return in that case.
void SafetyTest::write_owned(std::string const &rel, std::string const &content, mode_t mode,
                             uid_t uid, gid_t gid) {
  ASSERT_NO_FATAL_FAILURE(write_file(rel, content, mode));
  if (running_as_root()) {
    ASSERT_EQ(lchown(path(rel).c_str(), uid, gid), 0) << rel;
    // Changing the owner clears set-ID bits.
    ASSERT_EQ(chmod(path(rel).c_str(), mode), 0) << rel;
  }
}

// DIR must be a subdirectory, not the scratch directory itself: the pins directory would be
// removed by empty_dir or show up in the final listing. It must also be on the scratch file system
// for the pin to work.
void SafetyTest::expect_failure_keeps_old_file(std::string const &dir, std::string const &name,
                                               std::vector<std::string> const &variant,
                                               std::vector<std::string> const &args,
                                               RunOptions const &options, std::string const &err) {
  std::string what = name;
  for (auto const &option : variant)
    what += " " + option;
  SCOPED_TRACE(what);
  std::string const dst = dir + "/dst";
  empty_dir(dir);
  write_owned(dst, "old", 0644, user_id(), group_id());
  pin(dst);
  FileState const before = state_of(dst);
  RunResult r = run(args, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
  expect_unchanged(dst, before, what);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"dst"});
}

// exec keeps the process id, so the $$ written by the shell is the program's own. The && starts
// the program only once the id is written. The first word after the script becomes $0 and the rest
// "$@". Setting the name with exec -a needs bash. Both paths are in single quotes, so neither may
// contain one.
RunResult SafetyTest::run_noting_pid(std::vector<std::string> const &args) {
  RunOptions through_shell;
  through_shell.program = "/bin/bash";
  std::string const script = "echo $$ > '" + path("pid") + "' && exec -a tarvel '" +
                             std::string(TARVEL_BINARY) + "' \"$@\"";
  std::vector<std::string> shell_args = {"-c", script, "tarvel"};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  return run(shell_args, through_shell);
}

// The shell creates the file before it writes to it, so the newline is awaited as proof that the
// number is whole. Check for 0 before calling kill, where 0 means the caller's own process group.
pid_t SafetyTest::noted_pid() {
  if (!wait_until([&] { return read_file("pid").find('\n') != std::string::npos; }))
    return 0;
  return static_cast<pid_t>(std::atol(read_file("pid").c_str()));
}

void SafetyTest::expect_killed_quietly(RunResult const &r) {
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

RunOptions SafetyTest::as_nobody(std::string const &cwd) {
  RunOptions o;
  o.uid = kUnprivilegedId;
  o.gid = kUnprivilegedId;
  o.cwd = cwd;
  return o;
}

// Values run from '!' (33) to 'z' (122). With seed 'a' (97), byte 0 is 33 + 97 % 90 = 40, '(', and
// byte 1 is 33 + 104 % 90 = 47, '/'. Steps of 7 repeat after 90 bytes; the extra one added every
// 4093 bytes shifts that cycle, so misplaced data is more likely to show.
std::string pattern(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; i++)
    data[i] = static_cast<char>('!' + (seed + i * 7 + i / 4093) % 90);
  return data;
}

// The probe runs with the same environment as the later trace. *WHY is written only on failure, so
// callers should test whether the program is empty.
RunOptions strace_options(std::vector<std::string> env, std::string *why) {
  RunOptions traced;
  traced.program = find_program("strace");
  if (traced.program.empty()) {
    *why = "strace is not installed";
    return traced;
  }
  traced.env = std::move(env);
  traced.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  RunResult probe = run_program({"-qq", "-o", "/dev/null", "/bin/true"}, traced);
  if (probe.status != 0) {
    *why = "strace cannot trace here: " + probe.err;
    traced.program.clear();
  }
  return traced;
}

// Relative and empty entries are passed over: with "/a::bin:/b" only /a and /b are searched.
// Directories are ruled out separately because X_OK on a directory merely means it can be
// searched.
std::string find_program(std::string const &name) {
  char const *search = getenv("PATH");
  std::string const dirs = search != nullptr ? search : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
    std::string const candidate = dir + "/" + name;
    // Only absolute entries: the tests change directories.
    if (dir.rfind('/', 0) == 0 && access(candidate.c_str(), X_OK) == 0 && !is_directory(candidate))
      return candidate;
    if (end == std::string::npos)
      return "";
    start = end + 1;
  }
}
