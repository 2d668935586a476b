// Opening files without ever taking descriptor 0, 1 or 2: if one of the
// standard streams is closed, a file opened by the copy engine must not
// become that stream for a child or for the exit-time checks.
#ifndef TARVEL_OPEN_SAFER_H
#define TARVEL_OPEN_SAFER_H

#include <sys/types.h>

// As open(2), with the mode read only when FLAGS create a file. Returns a
// descriptor of at least 3, or -1 with errno set (a failing open or a failing
// move of the descriptor above 2).
int open_safer(char const *file, int flags, ...);

// As openat(2), with the same guarantee as open_safer; MODE is read only
// when FLAGS create a file.
int openat_safer(int dir_fd, char const *file, int flags, mode_t mode = 0);

#endif
