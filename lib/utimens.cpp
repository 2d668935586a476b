// File times with nanosecond precision where the system has the calls for it, and the
// microsecond calls otherwise.
#include "utimens.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

struct utimens_calls utimens_calls = {utimensat, futimens, futimesat, utimes};

// 0 unknown, 1 the nanosecond calls answer, -1 they are missing. Learnt once per
// process, so a missing call costs one failing system call, not one per file.
static int utimensat_works_really;

int utimens_probe_state(void) {
  return utimensat_works_really;
}

void utimens_reset_probe(void) {
  utimensat_works_really = 0;
}

// True when both nanoseconds fields are in range; otherwise errno is EINVAL.
static bool validate_timespec(struct timespec const timespec[2]) {
  for (int i = 0; i < 2; i++) {
    if (!(0 <= timespec[i].tv_nsec && timespec[i].tv_nsec < 1000000000)) {
      errno = EINVAL;
      return false;
    }
  }
  return true;
}

int fdutimens(int fd, char const *file, struct timespec const timespec[2]) {
  if (timespec == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // The caller's pair stays untouched; every call below works on this copy.
  struct timespec adjusted_timespec[2] = {timespec[0], timespec[1]};
  // Both elements are checked before any call, so a bad one changes neither time.
  if (!validate_timespec(adjusted_timespec))
    return -1;
  if (fd < 0 && file == nullptr) {
    errno = EBADF;
    return -1;
  }

  if (0 <= utimensat_works_really) {
    int result = fd < 0 ? utimens_calls.utimensat(AT_FDCWD, file, adjusted_timespec, 0)
                        : utimens_calls.futimens(fd, adjusted_timespec);
    // Any answer but "not implemented" is the answer, failures included.
    if (result == 0 || errno != ENOSYS) {
      utimensat_works_really = 1;
      return result;
    }
  }
  utimensat_works_really = -1;

  struct timeval timeval[2];
  for (int i = 0; i < 2; i++) {
    timeval[i].tv_sec = adjusted_timespec[i].tv_sec;
    timeval[i].tv_usec = adjusted_timespec[i].tv_nsec / 1000;
  }

  if (fd < 0)
    return utimens_calls.futimesat(AT_FDCWD, file, timeval);
  if (utimens_calls.futimesat(fd, nullptr, timeval) == 0)
    return 0;
  if (file == nullptr)
    return -1;
  return utimens_calls.utimes(file, timeval);
}

int utimens(char const *file, struct timespec const timespec[2]) {
  return fdutimens(-1, file, timespec);
}
