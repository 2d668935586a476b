// Tests of the retrying read and write helpers and of open_safer.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "full-read.h"
#include "full-write.h"
#include "open-safer.h"
#include "safe-read.h"
#include "safe-write.h"
#include "scratch.h"

namespace {

// Drives the read, write and open helpers against real pipes, files and devices, and checks the
// returned value together with errno. Pipes get a peer, a forked child or a thread, where a call
// has to block, be interrupted or meet the end of data. Changes that would outlast a test, such as
// a size limit or closed standard descriptors, are made in a child whose exit status tells which
// check failed.
TEST(BufferLimit, BuggyReadMaximumIsLargestIntWithLow13BitsClear) {
  // 2147483647 - 8191 = 2147475456, a multiple of 8192.
  EXPECT_EQ(BUGGY_READ_MAXIMUM, 2147475456);
}

TEST(SafeRead, ReportsBadDescriptor) {
  char buf[4];
  errno = 0;
  EXPECT_EQ(safe_read(-1, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(safe_write(-1, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);
}

// Atomic because the handler raises it on the reading thread while the interrupting thread polls
// it.
std::atomic<int> signals_caught{0};
void count_signal(int) {
  signals_caught++;
}

// The state letter of thread TID of this process, from /proc.
char thread_state(pid_t tid) {
  std::ifstream stat_file("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat_file, line);
  // The command name stands in parentheses and may itself hold spaces or a ')', so the last one is
  // sought: in "12 (a) b) S 1" the state is two characters past it. A line that is missing or too
  // short gives '?', which keeps the caller waiting.
  size_t close_paren = line.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= line.size() ? '?'
                                                                            : line[close_paren + 2];
}

TEST(SafeRead, RepeatsReadInterruptedBySignal) {
  struct sigaction action;
  struct sigaction old_action;
  memset(&action, 0, sizeof action);
  action.sa_handler = count_signal;  // no SA_RESTART: the blocked read fails with EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action), 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t reader_tid = static_cast<pid_t>(syscall(SYS_gettid));
  pthread_t reader = pthread_self();
  signals_caught = 0;

  std::thread interrupter([&] {
    // Wait until the reader sleeps in its read, interrupt it, then feed it.
    while (thread_state(reader_tid) != 'S') {
      usleep(1000);
    }
    pthread_kill(reader, SIGUSR1);
    // Data written before the handler had run could let the read succeed without ever being
    // interrupted.
    while (signals_caught == 0) {
      usleep(1000);
    }
    ASSERT_EQ(write(fds[1], "data", 4), 4);
  });

  char buf[16];
  ssize_t n_read = safe_read(fds[0], buf, sizeof buf);
  interrupter.join();
  EXPECT_EQ(n_read, 4);
  EXPECT_EQ(std::string(buf, 4), "data");
  EXPECT_EQ(signals_caught, 1);
  sigaction(SIGUSR1, &old_action, nullptr);
  close(fds[0]);
  close(fds[1]);
}

TEST(FullRead, GathersShortReadsAndReportsEndOfDataWithErrnoZero) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t writer = fork();
  if (writer == 0) {
    close(fds[0]);
    std::string chunk(1000, 'x');
    for (int i = 0; i < 10; i++) {
      chunk[0] = static_cast<char>('0' + i);
      if (write(fds[1], chunk.data(), chunk.size()) != 1000) {
        _exit(1);
      }
    }
    _exit(0);
  }
  // The parent's write end has to go, or the pipe would never report its end and full_read would
  // wait for the 10000 bytes that never come.
  close(fds[1]);
  std::vector<char> buf(20000);
  // A nonzero value beforehand shows that full_read itself clears errno at the end of data.
  errno = EIO;
  size_t n_read = full_read(fds[0], buf.data(), buf.size());
  int read_errno = errno;
  close(fds[0]);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(n_read, 10000u);
  EXPECT_EQ(read_errno, 0);
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(buf[i * 1000], '0' + i);
  }
}

TEST(FullRead, ReturnsWholeCountWithoutTouchingRest) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abcdef", 6), 6);
  char buf[4];
  EXPECT_EQ(full_read(fds[0], buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(full_read(fds[0], buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "ef");
  close(fds[0]);
  close(fds[1]);
}

TEST(FullWrite, WritesEverythingThroughSmallPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // One MiB is far more than a pipe holds by default, so the writer has to wait for the reader
  // again and again.
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); i++) {
    // The pattern repeats every 251 bytes, which does not divide the 4096 of the reader's buffer,
    // so lost or swapped pieces show up in the comparison.
    data[i] = static_cast<char>(i * 131 % 251);
  }
  pid_t reader = fork();
  if (reader == 0) {
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      got.append(buf, n);
    }
    _exit(got == data ? 0 : 1);
  }
  close(fds[0]);
  EXPECT_EQ(full_write(fds[1], data.data(), data.size()), data.size());
  // Ends the child's read loop; waiting for the child before this close would hang.
  close(fds[1]);
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FullWrite, FullDeviceGivesNoSpace) {
  int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  char buf[100] = {1};
  errno = 0;
  EXPECT_EQ(full_write(fd, buf, sizeof buf), 0u);
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
}

TEST(FullPwrite, WritesAtTheOffsetAndLeavesTheDescriptorsOffset) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  int fd = open((scratch / "f").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "head", 4), 4);
  EXPECT_EQ(full_pwrite(fd, "data", 4, 10), 4u);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4);
  char buf[16] = {0};
  // The write ends at 10 + 4 = 14, and the gap from 4 to 9 reads back as zero bytes.
  ASSERT_EQ(pread(fd, buf, sizeof buf, 0), 14);
  EXPECT_EQ(std::string(buf, 14), std::string("head\0\0\0\0\0\0data", 14));
  close(fd);
}

TEST(FullPwrite, ShortWriteGoesOnFromWhereItStopped) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  std::string const file = scratch / "f";
  // Past the size limit the first write is cut short and the next one fails
  // with EFBIG: the count says how much landed, at the offsets asked for.
  ChildResult child = run_in_child([&] {
    // By default SIGXFSZ would kill the child; ignored, it leaves the write to fail with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
      return 1;
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
      return 2;
    std::string data(600, 'x');
    errno = 0;
    // From 700 up to the limit of 1000 there is room for 300 of the 600 bytes.
    size_t n_written = full_pwrite(fd, data.data(), data.size(), 700);
    if (n_written != 300)
      return 3;
    if (errno != EFBIG)
      return 4;
    return close(fd) == 0 ? 0 : 5;
  });
  ASSERT_EQ(child.status, 0) << child.notes;
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1000);
  int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string got(1000, '?');
  ASSERT_EQ(read(fd, got.data(), got.size()), 1000);
  close(fd);
  EXPECT_EQ(got, std::string(700, '\0') + std::string(300, 'x'));
}

TEST(OpenSafer, NeverReturnsStandardDescriptors) {
  ChildResult child = run_in_child([] {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    // With 0, 1 and 2 closed, a plain open would return 0.
    int fd = open_safer("/dev/null", O_RDONLY);
    if (fd < 3) {
      return 1;
    }
    // The low descriptor that open handed out was given back.
    if (fcntl(STDIN_FILENO, F_GETFD) != -1 || errno != EBADF) {
      return 2;
    }
    if (fcntl(fd, F_GETFD) != 0) {  // no close-on-exec unless asked for
      return 3;
    }
    int cloexec_fd = open_safer("/dev/null", O_RDONLY | O_CLOEXEC);
    if (cloexec_fd < 3 || fcntl(cloexec_fd, F_GETFD) != FD_CLOEXEC) {
      return 4;
    }
    return 0;
  });
  EXPECT_EQ(child.status, 0);
}

TEST(OpenSafer, PassesModeOfNewFileAndKeepsOpenErrno) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  std::string file = scratch / "new";
  // With the mask cleared, the file gets 0640 exactly as passed; the mask belongs to the whole
  // process, so it is put back right after the call.
  mode_t old_mask = umask(0);
  int fd = open_safer(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
  umask(old_mask);
  ASSERT_GE(fd, 3);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  close(fd);

  errno = 0;
  // The file now exists, so O_EXCL makes the open fail, and its errno has to survive the helper.
  EXPECT_EQ(open_safer(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640), -1);
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  EXPECT_EQ(open_safer((scratch / "missing").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
