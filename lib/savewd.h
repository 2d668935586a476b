// The saved working directory. Directory creation changes the working
// directory one component at a time; this record keeps the directory the
// program started in so that later relative operands are still resolved
// against it, and falls back to doing the directory work in a child process
// when the starting directory cannot be opened. It also drives the -d operand
// loop, restoring only where a later operand needs it.
#ifndef TARVEL_SAVEWD_H
#define TARVEL_SAVEWD_H

#include <sys/types.h>

struct savewd {
  enum {
    INITIAL_STATE = 0,        // nothing saved, working directory untouched
    FD_STATE = 1,             // start directory open on val.fd, not left yet
    FD_POST_CHDIR_STATE = 2,  // start directory open on val.fd, left
    FORKING_STATE = 3,        // start directory unopenable; work in val.child
    ERROR_STATE = 4,          // saving or restoring failed with val.errnum
    FINAL_STATE = 5           // no restore will be needed any more
  } state;
  union {
    int fd;
    int errnum;
    pid_t child;  // 0 inside the child, -1 when no child exists
  } val;
};

enum {
  SAVEWD_CHDIR_NOFOLLOW = 1,   // refuse a symbolic link as the final component
  SAVEWD_CHDIR_READABLE = 2,   // failing to open for reading is a failure
  SAVEWD_CHDIR_SKIP_CHDIR = 4  // once the directory is open, do not enter it
};

// Put WD in its initial state; nothing is saved yet.
void savewd_init(struct savewd *wd);

// The error number that saving or restoring failed with (ERROR_STATE), else 0.
int savewd_errno(struct savewd const *wd);

// Open and/or change into DIR as OPTIONS ask, saving the working directory
// first. When OPEN_RESULT is given it receives the descriptor opened for DIR
// (or -1) and that open's error number (0 on success); the caller then owns
// the descriptor. Returns 0 on success, -1 with errno set, or -2 when a child
// process now does the work and the caller must stop (OPEN_RESULT is then
// reset to -1 and the descriptor already closed).
int savewd_chdir(struct savewd *wd, char const *dir, int options, int open_result[2]);

// Return to the saved directory. In a forked child this ends the child with
// STATUS; in its parent it waits for the child and returns the child's exit
// status (a child ended by a signal ends this process by that signal).
// Returns 0 or an exit status on success, -1 with errno set on failure (the
// record is then in ERROR_STATE).
int savewd_restore(struct savewd *wd, int status);

// Release the saved directory and move WD to FINAL_STATE; the working
// directory is not restored.
void savewd_finish(struct savewd *wd);

// True when WD is in the forking mode with a running child: the caller must
// skip the work that the child is doing.
bool savewd_delegating(struct savewd const *wd);

// Run ACT(FILE[i], wd, OPTIONS) on every operand, restoring the working
// directory only before a relative operand; the last relative operand and
// everything after it run in FINAL_STATE (or still in ERROR_STATE when a
// restore failed, so that relative names are refused). Returns the largest
// status that an action or a restore produced (a failed restore counts as 1).
int savewd_process_files(int n_files, char **file, int (*act)(char *, struct savewd *, void *),
                         void *options);

#endif
