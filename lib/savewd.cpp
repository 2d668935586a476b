// The saved working directory, and the child that does directory work when it cannot be saved.
#include "savewd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "contract.h"
#include "error.h"
#include "i18n.h"
#include "open-safer.h"

void savewd_init(struct savewd *wd) {
  wd->state = savewd::INITIAL_STATE;
}

int savewd_errno(struct savewd const *wd) {
  return wd->state == savewd::ERROR_STATE ? wd->val.errnum : 0;
}

// Save the working directory if that has not been done yet. Returns true only
// in the parent of a child that has just been created to do the work.
static bool savewd_save(struct savewd *wd) {
  switch (wd->state) {
    case savewd::INITIAL_STATE: {
      // Above the standard descriptors, so no later open of a standard stream
      // can land on it.
      int fd = open_safer(".", O_RDONLY | O_CLOEXEC);
      if (0 <= fd) {
        wd->state = savewd::FD_STATE;
        wd->val.fd = fd;
        break;
      }
      if (errno != EACCES && errno != ESTALE) {
        wd->state = savewd::ERROR_STATE;
        wd->val.errnum = errno;
        break;
      }
      wd->state = savewd::FORKING_STATE;
      wd->val.child = -1;
    }
      [[fallthrough]];
    case savewd::FORKING_STATE:
      if (wd->val.child < 0) {
        // The child inherits a copy of the output buffer: empty it first, or
        // lines buffered so far would be written by both processes.
        fflush(stdout);
        pid_t child = fork();
        if (child < 0) {
          wd->state = savewd::ERROR_STATE;
          wd->val.errnum = errno;
          break;
        }
        wd->val.child = child;
        if (0 < child) {
          return true;
        }
      }
      break;
    case savewd::FD_STATE:
    case savewd::FD_POST_CHDIR_STATE:
    case savewd::ERROR_STATE:
    case savewd::FINAL_STATE:
      break;
  }
  return false;
}

int savewd_chdir(struct savewd *wd, char const *dir, int options, int open_result[2]) {
  int fd = -1;
  int result = 0;

  if (open_result || (options & SAVEWD_CHDIR_NOFOLLOW)) {
    int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC;
    if (options & SAVEWD_CHDIR_NOFOLLOW) {
      flags |= O_NOFOLLOW;
    }
    fd = open(dir, flags);
    int open_errno = fd < 0 ? errno : 0;
    if (open_result) {
      open_result[0] = fd;
      open_result[1] = open_errno;
    }
    if (fd < 0 && (open_errno != EACCES || (options & SAVEWD_CHDIR_READABLE))) {
      result = -1;
    }
  }

  if (result == 0 && !(0 <= fd && (options & SAVEWD_CHDIR_SKIP_CHDIR))) {
    if (savewd_save(wd)) {
      if (open_result) {
        open_result[0] = -1;
      }
      open_result = nullptr;
      result = -2;
    } else {
      if (0 <= fd) {
        result = fchdir(fd);
      } else if (options & SAVEWD_CHDIR_NOFOLLOW) {
        // A directory we may search but not read: entering it by name would
        // follow a symbolic link put in its place, so enter it through a
        // path-only descriptor opened without following one.
        int path_fd = open(dir, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        result = path_fd < 0 ? -1 : fchdir(path_fd);
        if (0 <= path_fd) {
          int saved_errno = errno;
          close(path_fd);
          errno = saved_errno;
        }
      } else {
        result = chdir(dir);
      }
      if (result == 0) {
        switch (wd->state) {
          case savewd::FD_STATE:
            wd->state = savewd::FD_POST_CHDIR_STATE;
            break;
          case savewd::FORKING_STATE:
            CONTRACT_ASSERT(wd->val.child == 0);
            break;
          case savewd::ERROR_STATE:
          case savewd::FD_POST_CHDIR_STATE:
          case savewd::FINAL_STATE:
            break;
          case savewd::INITIAL_STATE:
            CONTRACT_ASSERT(wd->state != savewd::INITIAL_STATE);
            break;
        }
      }
    }
  }

  if (0 <= fd && !open_result) {
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
  }
  return result;
}

// Collect the working child of WD. Returns its exit status, or -1 with errno
// set (and WD in ERROR_STATE) when the wait itself fails, for instance because
// the child was reaped behind our back while child-termination was ignored.
static int savewd_wait_for_child(struct savewd *wd) {
  int child_status;
  while (waitpid(wd->val.child, &child_status, 0) < 0) {
    if (errno != EINTR) {
      int wait_errno = errno;
      wd->val.child = -1;
      wd->state = savewd::ERROR_STATE;
      wd->val.errnum = wait_errno;
      errno = wait_errno;
      return -1;
    }
  }
  wd->val.child = -1;
  if (WIFSIGNALED(child_status)) {
    raise(WTERMSIG(child_status));
    // Still here: the signal is caught, blocked or ignored in this process.
    // The child's work did not finish, so the operand has failed.
    return 1;
  }
  return WEXITSTATUS(child_status);
}

int savewd_restore(struct savewd *wd, int status) {
  switch (wd->state) {
    case savewd::INITIAL_STATE:
    case savewd::FD_STATE:
      return 0;
    case savewd::FD_POST_CHDIR_STATE:
      if (fchdir(wd->val.fd) == 0) {
        wd->state = savewd::FD_STATE;
        return 0;
      } else {
        int chdir_errno = errno;
        close(wd->val.fd);
        wd->state = savewd::ERROR_STATE;
        wd->val.errnum = chdir_errno;
      }
      [[fallthrough]];
    case savewd::ERROR_STATE:
      errno = wd->val.errnum;
      return -1;
    case savewd::FORKING_STATE:
      if (wd->val.child == 0) {
        // Ending with _exit skips the exit-time stream checks, so write out
        // what the child announced and report a lost write ourselves.
        if (fflush(stdout) != 0) {
          error(0, errno, _("write error"));
          if (status == 0) {
            status = exit_failure;
          }
        }
        _exit(status);
      }
      if (0 < wd->val.child) {
        return savewd_wait_for_child(wd);
      }
      return 0;
    case savewd::FINAL_STATE:
      CONTRACT_ASSERT(wd->state != savewd::FINAL_STATE);
      break;
  }
  return 0;
}

void savewd_finish(struct savewd *wd) {
  switch (wd->state) {
    case savewd::FD_STATE:
    case savewd::FD_POST_CHDIR_STATE:
      close(wd->val.fd);
      break;
    case savewd::FORKING_STATE:
      CONTRACT_ASSERT(wd->val.child < 0);
      break;
    case savewd::INITIAL_STATE:
    case savewd::ERROR_STATE:
    case savewd::FINAL_STATE:
      break;
  }
  wd->state = savewd::FINAL_STATE;
}

bool savewd_delegating(struct savewd const *wd) {
  return wd->state == savewd::FORKING_STATE && 0 < wd->val.child;
}

static bool is_absolute(char const *file) {
  return file[0] == '/';
}

int savewd_process_files(int n_files, char **file, int (*act)(char *, struct savewd *, void *),
                         void *options) {
  int exit_status = 0;
  struct savewd wd;
  savewd_init(&wd);

  int last_relative = n_files - 1;
  while (0 <= last_relative && is_absolute(file[last_relative])) {
    last_relative--;
  }

  int i = 0;
  for (; i < last_relative; i++) {
    if (!savewd_delegating(&wd)) {
      int s = act(file[i], &wd, options);
      if (exit_status < s) {
        exit_status = s;
      }
    }
    if (!is_absolute(file[i + 1])) {
      int s = savewd_restore(&wd, exit_status);
      // A lost starting directory or child is a failure; the next relative
      // operand then reports the system error.
      if (s < 0) {
        s = 1;
      }
      if (exit_status < s) {
        exit_status = s;
      }
    }
  }

  // A lost starting directory stays an error for the remaining operands:
  // finishing would let a relative one be made wherever the working
  // directory was left.
  if (wd.state != savewd::ERROR_STATE) {
    savewd_finish(&wd);
  }

  for (; i < n_files; i++) {
    int s = act(file[i], &wd, options);
    if (exit_status < s) {
      exit_status = s;
    }
  }
  return exit_status;
}
