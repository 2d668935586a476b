// Whether two file names denote the same directory entry.
#ifndef TARVEL_SAME_H
#define TARVEL_SAME_H

// True when SOURCE and DEST have the same last component in the same directory
// (allowing for a file system that cuts long names). Ends the process with
// status 1 when a directory cannot be examined.
bool same_name(char const *source, char const *dest);

#endif
