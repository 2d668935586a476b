// Renaming that never loses a file: to a name that must not already exist,
// and by exchange. The backup step uses the first wherever the backup name
// may belong to an unrelated file, and the un-backup and the publication of
// a new file where another run may have put a file meanwhile; the --atomic
// publication swaps the finished copy with the destination, so that the name
// always holds a complete file and the file that comes out is exactly the
// one that was replaced.
#ifndef TARVEL_RENAME_NOREPLACE_H
#define TARVEL_RENAME_NOREPLACE_H

// Rename FROM (relative to the directory open on FROM_DIR) to TO (relative to
// TO_DIR; AT_FDCWD for the working directory) unless something exists under
// TO. The kernel makes the check and the rename one step where the file
// system allows it; elsewhere a status check of TO, not following a final
// link, comes just before a plain rename. Returns 0, or -1 with errno set
// (EEXIST when TO exists).
int renameat_noreplace(int from_dir, char const *from, int to_dir, char const *to);

// Swap A (relative to A_DIR) and B (relative to B_DIR) in one step; both
// must exist. Returns 0, or -1 with errno set: EINVAL where the file system
// cannot exchange, ENOENT when either name is missing.
int renameat_exchange(int a_dir, char const *a, int b_dir, char const *b);

// A plain rename of FROM onto TO (relative to their directories), replacing
// what is under TO. Returns 0, or -1 with errno set.
int renameat_replace(int from_dir, char const *from, int to_dir, char const *to);

// The system call these are made of; tests swap it to stand in for a file
// system that refuses the one-step forms, or for a rename that fails.
struct rename_noreplace_calls {
  int (*renameat2)(int olddirfd, char const *oldpath, int newdirfd, char const *newpath,
                   unsigned int flags);
};
extern struct rename_noreplace_calls rename_noreplace_calls;

#endif
