#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// In a child of run_bare_child, where child_note writes; -1 elsewhere.
int notes_fd = -1;

void close_all(int *fds, int count) {
  for (int i = 0; i < count; i++) {
    if (fds[i] >= 0)
      close(fds[i]);
  }
}

// Read each of the COUNT descriptors FDS into the matching SINKS until its
// writers have all closed it, then close it.
void read_to_end(int const *fds, std::string *const *sinks, int count) {
  struct pollfd polled[3];
  int open_count = 0;
  for (int i = 0; i < count; i++) {
    polled[i] = {fds[i], POLLIN, 0};
    open_count += fds[i] >= 0;
  }
  while (open_count > 0) {
    if (poll(polled, count, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < count; i++) {
      if (polled[i].fd < 0 || polled[i].revents == 0)
        continue;
      char buf[65536];
      ssize_t n = read(polled[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(polled[i].fd);
        polled[i].fd = -1;
        open_count--;
      }
    }
  }
  for (int i = 0; i < count; i++) {
    if (polled[i].fd >= 0)
      close(polled[i].fd);
  }
}

}  // namespace

void child_note(char const *file, int line, char const *text) {
  if (notes_fd < 0)
    return;
  std::string note = std::string(file) + ":" + std::to_string(line) + ": " + text + "\n";
  ssize_t ignored = write(notes_fd, note.data(), note.size());
  (void)ignored;
}

ChildResult run_bare_child(std::function<int()> const &body) {
  ChildResult result;
  // Read and write ends of the output, error and notes pipes. Close-on-exec,
  // so that a program the child starts inherits only its standard streams.
  int fds[6] = {-1, -1, -1, -1, -1, -1};
  for (int i = 0; i < 6; i += 2) {
    if (pipe2(fds + i, O_CLOEXEC) != 0) {
      result.notes = std::string("pipe: ") + strerror(errno);
      close_all(fds, 6);
      return result;
    }
  }
  int const out_read = fds[0], out_write = fds[1];
  int const err_read = fds[2], err_write = fds[3];
  int const notes_read = fds[4], notes_write = fds[5];

  // Buffered output would otherwise be written twice, once by each process.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    result.notes = std::string("fork: ") + strerror(errno);
    close_all(fds, 6);
    return result;
  }
  if (pid == 0) {
    dup2(out_write, STDOUT_FILENO);
    dup2(err_write, STDERR_FILENO);
    close(out_read);
    close(out_write);
    close(err_read);
    close(err_write);
    close(notes_read);
    notes_fd = notes_write;
    _exit(body());
  }
  close(out_write);
  close(err_write);
  close(notes_write);
  int const read_fds[3] = {out_read, err_read, notes_read};
  std::string *const sinks[3] = {&result.out, &result.err, &result.notes};
  read_to_end(read_fds, sinks, 3);

  int wait_status;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      result.notes += std::string("waitpid: ") + strerror(errno);
      return result;
    }
  }
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
  return result;
}
