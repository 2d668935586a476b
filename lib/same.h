// Whether two file names denote the same directory entry, and whether two
// status records describe the same file.
#ifndef TARVEL_SAME_H
#define TARVEL_SAME_H

#include <sys/stat.h>

// True when SOURCE and DEST have the same last component in the same directory
// (allowing for a file system that cuts long names). Ends the process with
// status 1 when a directory cannot be examined. The engine's own checks know
// the destination by its pinned directory and use same_name_at; this form
// stays for triple_compare, which tells whether two names recorded in a file
// set are one entry, and has only the two names.
bool same_name(char const *source, char const *dest);

// As same_name, with the destination given as the entry DEST_BASE of the
// directory open on DEST_DIR_FD (the source is still a name). Ends the
// process with status 1 when a directory cannot be examined.
bool same_name_at(char const *source, int dest_dir_fd, char const *dest_base);

// True when A and B are the status of one file: the same inode on the same device.
inline bool same_inode(struct stat const &a, struct stat const &b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

#endif
