// Flushing placed files and directories to stable storage, for --sync: a
// file's data, and the directory that holds a name, so that the name itself
// survives a crash. The system call goes through a table that tests swap to
// make a flush fail.
#ifndef TARVEL_FLUSH_H
#define TARVEL_FLUSH_H

// Flush the file open on FD. Returns 0, or -1 with errno.
int flush_file(int fd);

// Flush the directory DIR, a name relative to the directory open on BASE
// (AT_FDCWD for the working directory). Returns 0, or -1 with errno.
int flush_directory(int base, char const *dir);

// Flush the directory that holds NAME (relative to BASE as above), which is
// "." for a name without a directory part. The directory's name, for
// messages, is left in *DIR (caller frees; null when it could not be made).
// Returns 0, or -1 with errno.
int flush_parent(int base, char const *name, char **dir);

// Flush the directory that holds NAME, a directory just made (relative to
// BASE as above), so that its entry survives. Where that directory cannot be
// opened for reading, the whole file system is flushed through NAME itself,
// which the process that made it can always open. Returns 0, or -1 with
// errno.
int flush_new_directory(int base, char const *name);

struct flush_calls {
  int (*fsync)(int fd);
  int (*syncfs)(int fd);
};
extern struct flush_calls flush_calls;

#endif
