// Test support for the directory-creation modules: running a piece of code in
// a forked child (so that working-directory and identity changes stay out of
// the test runner) with its standard output and error captured, scratch
// directories that are removed however deep they grew, and the switch to an
// unprivileged identity.
#ifndef TARVEL_TESTS_DIRS_SUPPORT_H
#define TARVEL_TESTS_DIRS_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace dirs_test {

// The identity that tests switch to when they run as root.
constexpr uid_t kUnprivilegedId = 65534;

// Where a child writes the notes of failed checks (see CHILD_CHECK).
inline int &notes_fd() {
  static int fd = -1;
  return fd;
}

inline void child_note(char const *file, int line, char const *text) {
  std::string note = std::string(file) + ":" + std::to_string(line) + ": " + text + "\n";
  if (notes_fd() >= 0) {
    ssize_t ignored = write(notes_fd(), note.data(), note.size());
    (void)ignored;
  }
}

// A check inside a child: a failure is noted for the parent to report. The
// plain form returns 99 from the enclosing int function; CHILD_NOTE_UNLESS
// only notes (for callbacks that return nothing).
#define CHILD_NOTE_UNLESS(cond)                           \
  do {                                                    \
    if (!(cond))                                          \
      ::dirs_test::child_note(__FILE__, __LINE__, #cond); \
  } while (0)
#define CHILD_CHECK(cond)                                 \
  do {                                                    \
    if (!(cond)) {                                        \
      ::dirs_test::child_note(__FILE__, __LINE__, #cond); \
      return 99;                                          \
    }                                                     \
  } while (0)

struct ChildOutcome {
  int wait_status = 0;
  std::string out;    // the child's standard output
  std::string err;    // the child's standard error
  std::string notes;  // failed CHILD_CHECKs, empty when all held

  bool exited() const { return WIFEXITED(wait_status); }
  int exit_code() const { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }
  int signal() const { return WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0; }
};

// Run BODY (returning an exit status) in a forked child whose standard output
// (fully buffered, as for any pipe) and error go to pipes read by the parent.
// Every process descending from the child shares the pipes, so their output
// is collected too.
template <class Body>
ChildOutcome run_in_child(Body body) {
  ChildOutcome outcome;
  int out_pipe[2], err_pipe[2], notes_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(notes_pipe) != 0) {
    outcome.notes = std::string("pipe: ") + strerror(errno);
    return outcome;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    outcome.notes = std::string("fork: ") + strerror(errno);
    return outcome;
  }
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    close(notes_pipe[0]);
    notes_fd() = notes_pipe[1];
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    int status = body();
    fflush(stdout);
    _exit(status);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(notes_pipe[1]);
  struct pollfd fds[3] = {
      {out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {notes_pipe[0], POLLIN, 0}};
  std::string *sinks[3] = {&outcome.out, &outcome.err, &outcome.notes};
  int open_count = 3;
  while (open_count > 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 3; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        open_count--;
      }
    }
  }
  while (waitpid(pid, &outcome.wait_status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

// As root, become the unprivileged identity (groups, group, user); as anyone
// else stay as we are, since the permission checks already apply. Returns
// false if the switch failed.
inline bool become_unprivileged() {
  if (geteuid() != 0)
    return true;
  return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedId) == 0 && setuid(kUnprivilegedId) == 0;
}

// Hand PATH to the identity that become_unprivileged switches to.
inline bool give_to_unprivileged(std::string const &path) {
  if (geteuid() != 0)
    return true;
  return lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId) == 0;
}

// Remove the tree at PATH, whatever its depth and modes: a child walks down
// one component at a time, so no name it uses is longer than one component
// and it holds one descriptor at a time. Returns true when PATH is gone.
inline bool remove_tree(std::string const &path) {
  std::string parent = path.substr(0, path.find_last_of('/'));
  std::string base = path.substr(path.find_last_of('/') + 1);
  if (parent.empty())
    parent = "/";
  pid_t pid = fork();
  if (pid < 0)
    return false;
  if (pid == 0) {
    if (chdir(parent.c_str()) != 0)
      _exit(1);
    std::vector<std::string> stack{base};
    chmod(base.c_str(), 0700);
    if (chdir(base.c_str()) != 0)
      _exit(1);
    while (!stack.empty()) {
      DIR *dir = opendir(".");
      if (!dir)
        _exit(1);
      std::string subdir;
      while (struct dirent *entry = readdir(dir)) {
        char const *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
          continue;
        struct stat st;
        if (lstat(name, &st) != 0)
          _exit(1);
        if (S_ISDIR(st.st_mode)) {
          subdir = name;
          break;
        }
        if (unlink(name) != 0)
          _exit(1);
      }
      closedir(dir);
      if (!subdir.empty()) {
        chmod(subdir.c_str(), 0700);
        if (chdir(subdir.c_str()) != 0)
          _exit(1);
        stack.push_back(subdir);
        continue;
      }
      if (chdir("..") != 0 || rmdir(stack.back().c_str()) != 0)
        _exit(1);
      stack.pop_back();
    }
    _exit(0);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A scratch directory under the temporary directory, searchable by the
// unprivileged identity, removed with everything below it.
class ScratchDir {
 public:
  ScratchDir() {
    char templ[] = "/tmp/tarvel-dirs-XXXXXX";
    if (mkdtemp(templ)) {
      path_ = templ;
      chmod(path_.c_str(), 0755);
    }
  }
  ~ScratchDir() {
    if (!path_.empty())
      remove_tree(path_);
  }
  ScratchDir(ScratchDir const &) = delete;
  ScratchDir &operator=(ScratchDir const &) = delete;

  bool ok() const { return !path_.empty(); }
  std::string const &path() const { return path_; }
  std::string operator/(std::string const &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The permission bits (with the set-ID and sticky bits) of NAME, or -1.
inline int mode_of(std::string const &name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0)
    return -1;
  return st.st_mode & 07777;
}

inline bool is_directory(std::string const &name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace dirs_test

#endif
