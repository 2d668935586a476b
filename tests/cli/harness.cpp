#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

bool running_as_root() {
  return geteuid() == 0;
}

RunResult run_program(std::vector<std::string> const &args, RunOptions const &options) {
  std::string program = options.program.empty() ? TARVEL_BINARY : options.program;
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
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
      return 126;
    if (!switch_identity(options.uid, options.gid))
      return 126;
    execve(program.c_str(), argv.data(), envp.data());
    return 127;
  });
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
