// The metalog lines of this run (--metalog): one for each placed file, read
// through its descriptor once it is finished, and one for each directory the
// run created. The line itself is made and appended by lib/metalog; this
// module decides what it records: the name relative to --destdir, and the
// owner and group a run with privileges would have left.
#ifndef TARVEL_MANIFEST_H
#define TARVEL_MANIFEST_H

struct metalog_entry;

// With --metalog, read what the line of the placed file open on DESC, named
// NAME, records (its status and digest) into *ENTRY. It is read before the
// file is closed and published, so that the line says what took the name.
// Returns false after a diagnostic.
bool read_placed_file(char const *name, int desc, metalog_entry *entry);

// With --metalog, append the line of ENTRY (from read_placed_file). Returns
// false after a diagnostic.
bool log_placed_file(metalog_entry const *entry);

// With --metalog, append the line of the directory NAME, relative to the
// directory open on DIR_FD (AT_FDCWD: the working directory), which is the
// operand DIR as far as that directory (relative to the starting directory,
// or absolute). Only a -d operand itself (FINAL) takes -o and -g. Returns
// false after a diagnostic.
bool log_placed_directory(int dir_fd, char const *name, char const *dir, bool final);

#endif
