// Copies that do not take the destination's name when they are made: with
// --atomic the new file is made beside the destination under a hidden name
// and swapped with the destination in one step once it is
// finished, so that the name always holds a complete file; with -s it is
// made in a private directory beside the destination, where the strip
// program works on it while nobody else can reach it. publish_copy then puts
// it under the destination name, relative to the destination's pinned
// directory, without ever replacing a file nobody examined; a copy that is
// given up leaves nothing behind.
#ifndef TARVEL_PUBLISH_H
#define TARVEL_PUBLISH_H

#include <sys/types.h>

struct cp_options;
struct pinned_name;
struct placed_copy;

// Create the new file of COPY (COPY->pending) for the destination DST with
// permission bits MODE: with X->private_dir in a new private directory beside
// DST under DST's own last component; otherwise (--atomic) in DST's
// directory under a fresh hidden name. Either way the file is created
// exclusively and has its name until it is published or discarded (a run
// that dies before either leaves it there). Fills COPY's temp_dir_fd,
// temp_name and private directory. Returns the descriptor, or -1 after a
// diagnostic naming DST (what was made is left for discard_copy).
int create_pending_copy(struct pinned_name const *dst, struct cp_options const *x, mode_t mode,
                        struct placed_copy *copy);

// Make the pending link of COPY for the destination DST: with LINK_TARGET
// not null a symbolic link holding LINK_TARGET (which need not lead
// anywhere), otherwise a hard link to the file SRC_NAME names (links
// followed). It is made exclusively under a fresh hidden name in DST's
// directory, so that nothing at DST changes until publish_copy puts it
// there like a copy. COPY->sb gets the link's own status; for a hard link
// to a regular file COPY->desc is that file, open for reading, for the
// metalog's digest and --sync. Returns true, or false after a diagnostic
// naming DST ("cannot create symbolic link %s to %s", "cannot create hard
// link %s to %s") with what was made left for discard_copy.
bool create_pending_link(struct pinned_name const *dst, char const *src_name,
                         char const *link_target, struct placed_copy *copy);

// Put the pending COPY (closed or not) under DST's name. Where the examined
// destination was missing, and for a copy from the private directory (whose
// old destination was removed or backed up already), the name must still be
// free: a file that appeared meanwhile is never replaced ("cannot create
// regular file ...: File exists"). With --atomic over an existing file, the
// copy and the destination are exchanged in one step; the file that came
// out must be the one examined (device and inode), which then goes to its
// backup name without replacing anything but an earlier simple backup, or
// is removed. Where the backup name is free, the examined file is linked
// under it before the exchange, so that the backup exists as soon as the
// new file is under the name. Anything else that came out goes back under the name,
// untouched ("... was replaced while it was being placed"). Where the file
// system cannot exchange, runs of this program take the directory's lock,
// and a second link keeps the old file's backup (flushed first with
// --sync) before one rename replaces it; no existing backup is removed
// before the new one exists. With -v the lines are printed as each step is
// done. Records the copy as created by this run. Does nothing for a copy
// that is not pending. Returns false after a diagnostic naming DST, with the
// copy removed and the old file under its name as it was (unless another
// run's file took the name meanwhile: that one keeps it, the old file stays
// under its hidden name, and "cannot un-backup" says so), or, when only the
// private directory could not be removed afterwards, after a diagnostic
// naming that directory, with the copy published. Releases what COPY holds
// but its descriptor.
bool publish_copy(struct pinned_name const *dst, struct placed_copy *copy,
                  struct cp_options const *x);

// Leave a pending COPY that failed, closed, under DST's name as a copy made
// under that name would be left: the name must still be free, and the copy
// is not recorded as made by this run. Its private directory goes. Does
// nothing for a copy that is not pending. Returns false after a diagnostic.
bool leave_failed_copy(struct pinned_name const *dst, struct placed_copy *copy);

// Give up a pending copy: its hidden name, if it has one and it still holds
// this run's copy, and its private directory with everything in it are
// removed. Releases what COPY holds but its descriptor. Does nothing for a
// copy that is not pending. Returns false after a diagnostic when the
// private directory could not be removed.
bool discard_copy(struct placed_copy *copy);

// Whether COPY's private directory is still as it was made: this program's
// user's, mode 0700, with no access entries beyond that, so that nobody else
// can have put a file into it. The strip program works in it, and could have
// opened it up.
bool private_dir_still_private(struct placed_copy const *copy);

// Move NAME (relative to the directory open on DIR_FD) to a fresh hidden name
// of this run in the same directory, without replacing anything, so that
// what it held can be looked at before it is removed. The hidden name is
// left in *HIDDEN (caller frees). Returns 0, or -1 with errno (ENOENT when
// nothing is under NAME).
int move_aside(int dir_fd, char const *name, char **hidden);

#endif
