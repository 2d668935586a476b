// Running a piece of code in a forked child for unit tests of functions that
// end the process: the child's exit status and everything it wrote to
// standard error.
#ifndef TARVEL_TESTS_UNIT_CHILD_PROCESS_H
#define TARVEL_TESTS_UNIT_CHILD_PROCESS_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

struct ChildResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string err;  // standard error of the child
};

// Run BODY in a child whose standard error is a pipe. A BODY that returns
// makes the child end with status 99, so "returned" is never mistaken for
// a real exit status.
template <typename Body>
ChildResult run_in_child(Body body) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0)
    return result;
  // Buffered output would otherwise be written twice, once by each process.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    body();
    fflush(stderr);
    _exit(99);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    result.err.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int wstatus;
  if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  return result;
}

#endif
