// The metalog lines of this run (--metalog): one for each placed file, read
// through its descriptor once it is finished, and one for each directory the
// run created. The line itself is made and appended by lib/metalog; this
// module decides what it records: the name relative to --destdir, and the
// owner and group a run with privileges would have left.
#ifndef TARVEL_MANIFEST_H
#define TARVEL_MANIFEST_H

// With --metalog, append the line of the placed file open on DESC, named
// NAME. Returns false after a diagnostic.
bool log_placed_file(char const *name, int desc);

// With --metalog, append the line of the directory NAME (relative to the
// starting directory). Only a -d operand itself (FINAL) takes -o and -g; an
// ancestor is recorded with the ids it has, or with --unprivileged as user
// and group 0. Returns false after a diagnostic.
bool log_placed_directory(char const *name, bool final);

#endif
