#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

std::vector<std::string> arguments(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> args;
  for (auto const &part : parts)
    args.insert(args.end(), part.begin(), part.end());
  return args;
}

void expect_result(RunResult const &r, int status, std::string const &out, std::string const &err,
                   std::string const &what) {
  EXPECT_EQ(r.status, status) << what;
  EXPECT_EQ(r.out, out) << what;
  EXPECT_EQ(r.err, err) << what;
}

bool running_as_root() {
  return geteuid() == 0;
}

namespace {

// Copy the file FROM to a new file TO with mode 0755. Returns false with errno
// set.
bool copy_program(std::string const &from, std::string const &to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  bool ok = out >= 0;
  char buf[65536];
  ssize_t n = 0;
  while (ok && (n = read(in, buf, sizeof buf)) > 0)
    ok = write(out, buf, static_cast<size_t>(n)) == n;
  ok = ok && n == 0 && fchmod(out, 0755) == 0;
  int saved_errno = errno;
  if (out >= 0 && close(out) != 0 && ok) {
    saved_errno = errno;
    ok = false;
  }
  close(in);
  errno = saved_errno;
  return ok;
}

// The copy of the built program that runs under another identity. The build
// tree may lie in a directory that only its owner can enter (a clone below a
// 0700 directory, or below /root), where the other identity could not even
// start the program; the copy lies in a scratch directory that anyone may
// enter, and goes when the process that made it exits.
struct ProgramCopy {
  std::string dir;      // the scratch directory, or empty
  std::string program;  // the copy, or empty when none could be made
  std::string problem;  // why not
  pid_t maker = getpid();

  ProgramCopy() {
    std::string templ = "/tmp/tarvel-program-XXXXXX";
    if (!mkdtemp(templ.data())) {
      problem = "cannot make a directory in /tmp: " + std::string(strerror(errno));
      return;
    }
    dir = templ;
    std::string const copy = dir + "/tarvel";
    if (chmod(dir.c_str(), 0755) != 0 || !copy_program(TARVEL_BINARY, copy)) {
      problem =
          "cannot copy " + std::string(TARVEL_BINARY) + " to " + copy + ": " + strerror(errno);
      return;
    }
    program = copy;
  }
  ~ProgramCopy() {
    // A forked test child that exits normally must not take the copy away.
    if (!dir.empty() && getpid() == maker)
      remove_tree(dir);
  }
};

ProgramCopy const &program_copy() {
  static ProgramCopy copy;
  return copy;
}

}  // namespace

std::string const &program_for_other_identities(std::string *problem) {
  ProgramCopy const &copy = program_copy();
  if (problem)
    *problem = copy.problem;
  return copy.program;
}

RunResult run_program(std::vector<std::string> const &args, RunOptions const &options) {
  bool const other_identity =
      options.uid != static_cast<uid_t>(-1) || options.gid != static_cast<gid_t>(-1);
  std::string program = options.program;
  if (program.empty() && other_identity) {
    std::string problem;
    program = program_for_other_identities(&problem);
    if (program.empty()) {
      RunResult result;
      result.notes = problem;
      return result;
    }
  }
  if (program.empty())
    program = TARVEL_BINARY;
  std::vector<std::string> env = {"LC_ALL=C"};
  char const *path = getenv("PATH");
  env.push_back(std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"));
  for (auto const &entry : options.env) {
    // A test's own entry replaces a base entry of the same name.
    std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](std::string const &e) { return e.rfind(name, 0) == 0; });
    env.push_back(entry);
  }

  std::vector<char *> argv;
  argv.push_back(const_cast<char *>("tarvel"));
  for (auto const &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (auto const &e : env)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  // Only descriptor and identity calls before the exec: tests run the program
  // from a thread too.
  return run_bare_child([&] {
    if (options.stdout_mode == RunOptions::dev_full) {
      int fd = open("/dev/full", O_WRONLY);
      dup2(fd, 1);
      close(fd);
    } else if (options.stdout_mode == RunOptions::closed) {
      close(1);
    }
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    close(null_fd);
    if (options.ignore_sigchld)
      signal(SIGCHLD, SIG_IGN);
    if (options.umask >= 0)
      umask(static_cast<mode_t>(options.umask));
    if (options.file_size_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                             static_cast<rlim_t>(options.file_size_limit)};
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 126;
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
      return 126;
    if (!switch_identity(options.uid, options.gid))
      return 126;
    execve(program.c_str(), argv.data(), envp.data());
    return 127;
  });
}

void ScratchTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(ScratchFixture::SetUp());
  // Only root can run the program as another identity, so only then is the
  // copy made; without it every such test would fail to start the program.
  std::string problem;
  if (running_as_root() && program_for_other_identities(&problem).empty())
    GTEST_SKIP() << "no copy of the program that uid " << kUnprivilegedId
                 << " can run: " << problem;
}

RunResult ScratchTest::run(std::vector<std::string> const &args, RunOptions options) {
  if (options.cwd.empty())
    options.cwd = dir_;
  return run_program(args, options);
}

void ScratchTest::write_file(std::string const &rel, std::string const &content, mode_t mode) {
  std::string p = path(rel);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
  f.close();
  ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
}

std::string ScratchTest::read_file(std::string const &rel) const {
  std::ifstream f(path(rel), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool ScratchTest::exists(std::string const &rel) const {
  struct stat st;
  return lstat(path(rel).c_str(), &st) == 0;
}

struct stat ScratchTest::stat_of(std::string const &rel) const {
  struct stat st;
  memset(&st, 0, sizeof st);
  EXPECT_EQ(lstat(path(rel).c_str(), &st), 0) << rel << ": " << strerror(errno);
  return st;
}

void ScratchTest::make_dir(std::string const &rel, mode_t mode) {
  ASSERT_EQ(mkdir(path(rel).c_str(), mode), 0) << rel;
  ASSERT_EQ(chmod(path(rel).c_str(), mode), 0) << rel;
}
