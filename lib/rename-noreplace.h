// Renaming a file to a name that must not already exist: the backup step uses
// it wherever the backup name may belong to an unrelated file, so that a file
// that appeared under that name is never replaced.
#ifndef TARVEL_RENAME_NOREPLACE_H
#define TARVEL_RENAME_NOREPLACE_H

// Rename FROM to TO unless something exists under TO. The kernel makes the
// check and the rename one step where the file system allows it; elsewhere a
// status check of TO, not following a final link, comes just before a plain
// rename. Returns 0, or -1 with errno set (EEXIST when TO exists).
int rename_noreplace(char const *from, char const *to);

// The system calls it is made of; tests swap them to stand in for a file
// system that refuses the one-step form.
struct rename_noreplace_calls {
  int (*renameat2)(int olddirfd, char const *oldpath, int newdirfd, char const *newpath,
                   unsigned int flags);
  int (*rename)(char const *oldpath, char const *newpath);
};
extern struct rename_noreplace_calls rename_noreplace_calls;

#endif
