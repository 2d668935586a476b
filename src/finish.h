// Finishing a placed file: the strip program, the source's times, the owner,
// group and mode asked for, and with --sync the flush to stable storage. Every
// step acts on the placed file's descriptor, so a file put under its name
// meanwhile is never given what was meant for the copy. Each step prints its
// own diagnostic and returns false; the placing step decides what follows.
#ifndef TARVEL_FINISH_H
#define TARVEL_FINISH_H

#include <sys/stat.h>

struct cp_options;
struct placed_copy;

// Give the placed file open on DESC (named NAME in messages) the requested
// owner, group and mode. Acting on the descriptor, not the name, means a
// file put under the name meanwhile is never given them.
bool change_attributes(int desc, char const *name);

// Give the placed file open on DESC (named DEST in messages) the source's
// access and modification times from SRC_SB.
bool change_timestamps(struct stat const *src_sb, int desc, char const *dest);

// Run the strip program on NAME and wait for it. True if it ran and exited
// with status 0; false after a diagnostic.
bool strip(char const *name);

// Run the strip program on the file placed for TO and open in COPY, which
// has the name COPY_NAME: TO itself, or the hidden name of an atomic copy.
// The program rewrites the file by name, so the name must still lead to the
// placed file when it starts, and what it leaves must be a file only this
// program's user could have made: a regular file of ours, with one link, on
// the placed file's device. That file, open, replaces COPY->desc and, unless
// it is yet to be published, is recorded as created by this run. A failed
// strip removes COPY_NAME. Messages name TO. Returns false after a
// diagnostic, with COPY->desc closed and -1.
bool strip_placed_file(char const *to, char const *copy_name, placed_copy *copy,
                       cp_options const *x);

// With --sync, flush the placed file open on DESC (named NAME in messages).
bool sync_placed_file(int desc, char const *name);

// With --sync, flush the directory that holds NAME, so that the name stays.
bool sync_placed_name(char const *name);

#endif
