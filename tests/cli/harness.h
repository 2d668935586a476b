// Running the built program from end-to-end tests: a scratch directory per
// test, and a runner that captures the exit status and both output streams.
#ifndef TARVEL_TESTS_HARNESS_H
#define TARVEL_TESTS_HARNESS_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "child.h"
#include "identity.h"
#include "scratch.h"

// The exit status (-1 when killed), terminating signal and both streams.
using RunResult = ChildResult;

struct RunOptions {
  std::vector<std::string> env;        // extra NAME=VALUE entries (the base is LC_ALL=C and PATH)
  std::string cwd;                     // working directory; empty means the scratch directory
  uid_t uid = static_cast<uid_t>(-1);  // run as this user (and gid) when set
  gid_t gid = static_cast<gid_t>(-1);
  enum { pipe_out, dev_full, closed } stdout_mode = pipe_out;
  bool ignore_sigchld = false;  // start the program with SIGCHLD ignored
  int umask = -1;               // start the program with this umask, when not -1
  long file_size_limit = -1;    // bytes; the program gets EFBIG past it, not SIGXFSZ
  std::string program;          // defaults to the built program
};

// Run PROGRAM (the built program when empty) with ARGS under OPTIONS. The
// built program runs under another identity (UID or GID set) from a copy that
// identity can reach, program_for_other_identities.
RunResult run_program(std::vector<std::string> const &args, RunOptions const &options);

// The copy of the built program for runs under another identity, made on the
// first call in a scratch directory that everyone may enter and removed at
// exit. Empty when it cannot be made, with the reason in *PROBLEM.
std::string const &program_for_other_identities(std::string *problem);

// Whether the tests run as root (CI does); tests that need it skip otherwise.
bool running_as_root();

// The arguments of PARTS one after another, such as a test's own options, a
// case's, then the operands.
std::vector<std::string> arguments(std::initializer_list<std::vector<std::string>> parts);

// A row of a table of runs: what it shows, the arguments, and the status and
// both streams the run must give.
struct RunCase {
  char const *what;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// A row of a table of refused runs: status 1, nothing on standard output and
// ERR on standard error.
struct RefusalCase {
  char const *what;
  std::vector<std::string> args;
  std::string err;
};

// Expect R to have ended with STATUS and printed exactly OUT and ERR; the
// failures name WHAT.
void expect_result(RunResult const &r, int status, std::string const &out, std::string const &err,
                   std::string const &what);

class ScratchTest : public ScratchFixture {
 protected:
  // As root, also makes the program's copy for other identities, and skips the
  // test, saying why, when there can be none.
  void SetUp() override;

  // Run the program with ARGS in the scratch directory.
  RunResult run(std::vector<std::string> const &args, RunOptions options = {});

  void write_file(std::string const &rel, std::string const &content, mode_t mode = 0644);
  std::string read_file(std::string const &rel) const;
  bool exists(std::string const &rel) const;          // without following a final link
  struct stat stat_of(std::string const &rel) const;  // lstat; fails the test if missing
  mode_t mode_of(std::string const &rel) const { return stat_of(rel).st_mode & 07777; }
  void make_dir(std::string const &rel, mode_t mode = 0755);
};

// The standard hint that follows a usage error.
inline std::string try_help() {
  return "Try 'tarvel --help' for more information.\n";
}

#endif
