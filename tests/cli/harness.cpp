#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

void drain(int out_fd, int err_fd, std::string &out, std::string &err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  if (out_fd < 0)
    fds[0].fd = -1;
  if (err_fd < 0)
    fds[1].fd = -1;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        open_count--;
      }
    }
  }
}

}  // namespace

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

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    return {};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err_pipe[1], 2);
    if (options.stdout_mode == RunOptions::pipe_out) {
      dup2(out_pipe[1], 1);
    } else if (options.stdout_mode == RunOptions::dev_full) {
      int fd = open("/dev/full", O_WRONLY);
      dup2(fd, 1);
      close(fd);
    } else {
      close(1);
    }
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    close(null_fd);
    if (options.ignore_sigchld)
      signal(SIGCHLD, SIG_IGN);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
      _exit(126);
    if (options.gid != static_cast<gid_t>(-1)) {
      if (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0)
        _exit(126);
    }
    if (options.uid != static_cast<uid_t>(-1) && setuid(options.uid) != 0)
      _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  drain(out_pipe[0], err_pipe[0], result.out, result.err);
  int wstatus;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

void ScratchTest::SetUp() {
  char tmpl[] = "/tmp/tarvel-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  // Searchable by everyone, so tests may run the program as another user.
  chmod(dir.c_str(), 0755);
}

void ScratchTest::TearDown() {
  std::error_code ec;
  // Give back search and write permission that a test may have taken away.
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(dir, ec);
  if (ec) {
    // Trees deeper than PATH_MAX defeat the library; the shell's rm copes.
    std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0)
      ADD_FAILURE() << "cannot remove " << dir;
  }
}

RunResult ScratchTest::run(std::vector<std::string> const &args, RunOptions options) {
  if (options.cwd.empty())
    options.cwd = dir;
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
