// Setting a file's access and modification times with nanosecond precision, by
// descriptor or by name. Falls back to the microsecond calls when the nanosecond ones
// are missing, and remembers that for the rest of the process. Prints nothing.
#ifndef TARVEL_UTIMENS_H
#define TARVEL_UTIMENS_H

#include <sys/time.h>

#include <ctime>

// Give the file open on FD (or, when FD is negative, the file named FILE, following
// symbolic links) the times TIMESPEC: access time first, modification time second.
// With both, FILE is only the last fallback. Returns 0, or -1 with errno (EINVAL for
// nanoseconds outside 0..999999999 or a null TIMESPEC, nothing changed; EBADF for
// neither FD nor FILE).
int fdutimens(int fd, char const *file, struct timespec const timespec[2]);

// fdutimens (-1, FILE, TIMESPEC).
int utimens(char const *file, struct timespec const timespec[2]);

// The four time-setting system calls; tests swap them to stand in for the platform.
struct utimens_calls {
  int (*utimensat)(int dirfd, char const *file, struct timespec const times[2], int flags);
  int (*futimens)(int fd, struct timespec const times[2]);
  int (*futimesat)(int dirfd, char const *file, struct timeval const times[2]);
  int (*utimes)(char const *file, struct timeval const times[2]);
};
extern struct utimens_calls utimens_calls;

// The remembered answer of the nanosecond calls: 0 not yet known, 1 they work,
// -1 missing. Tests read it and reset it to 0.
int utimens_probe_state(void);
void utimens_reset_probe(void);

#endif
