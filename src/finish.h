// Finishing a placed file: the strip program, the source's times, the owner,
// group and mode asked for, and with --sync the flush to stable storage. Every
// step acts on the placed file's descriptor, or relative to the directory
// that holds it, so a file put under its name meanwhile is never given what
// was meant for the copy. Each step prints its own diagnostic and returns
// false; the placing step decides what follows.
#ifndef TARVEL_FINISH_H
#define TARVEL_FINISH_H

#include <sys/stat.h>

struct cp_options;
struct pinned_name;
struct placed_copy;

// Give the placed file open on DESC (named NAME in messages) the requested
// owner, group and mode. Acting on the descriptor, not the name, means a
// file put under the name meanwhile is never given them.
bool change_attributes(int desc, char const *name);

// Give the placed file open on DESC (named DEST in messages) the source's
// access and modification times from SRC_SB.
bool change_timestamps(struct stat const *src_sb, int desc, char const *dest);

// Run the strip program on the file NAME in the directory open on DIR_FD,
// with that directory as the program's working directory, NAME as its one
// argument and the caller's file-creation mask; the program itself is
// looked up once, from the working directory this process started in, and
// one not found there is reported, never looked up again. Wait for it. True
// if it ran and exited with status 0; false after a diagnostic.
bool strip(int dir_fd, char const *name);

// Run the strip program on the copy for DST, which is in its private
// directory (COPY->private_dir_fd) under DST's last component, where nobody
// but this program's user can reach it. Once the program has ended, that
// directory must still be private, and what the program left there must
// still be a file only that user could have made: a regular file of ours,
// with one link, on the copy's device. That file, open and with the minimal
// access list for its first mode, replaces COPY->desc and COPY->sb. Messages
// name DST. Returns false after a diagnostic, with COPY->desc closed and -1;
// the caller then discards the copy with its private directory.
bool strip_placed_file(struct pinned_name const *dst, placed_copy *copy, cp_options const *x);

// With --sync, flush the placed file open on DESC (named NAME in messages).
bool sync_placed_file(int desc, char const *name);

// With --sync, flush the directory that holds DST, so that the name stays.
bool sync_placed_name(struct pinned_name const *dst);

#endif
