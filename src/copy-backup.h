// The backup of a destination that is about to be replaced: finding a backup
// name that would not take away the source, moving the old file to it without
// replacing anything but an earlier simple backup, and putting it back when
// the copy fails without replacing anything at all. Every step is made
// relative to the destination's pinned directory. The engine (src/copy.cpp)
// and the --atomic publication (src/publish.cpp) use it; every step prints
// its own diagnostic.
#ifndef TARVEL_COPY_BACKUP_H
#define TARVEL_COPY_BACKUP_H

#include <sys/stat.h>

#include <memory>

#include "backupfile.h"
#include "pinned-name.h"
#include "xmalloc.h"

struct cp_options;

// Find the backup name for the destination DST into *BACKUP_NAME (a whole
// name, for messages; its last component is the backup's name in DST's
// directory) and its kind into *KIND, refusing one that would take away the
// source SRC_NAME (status SRC_SB, links followed). Returns false after a
// diagnostic.
bool find_safe_backup_name(struct pinned_name const *dst, char const *src_name,
                           struct stat const *src_sb, struct cp_options const *x,
                           std::unique_ptr<char, free_deleter> *backup_name,
                           enum backup_name_kind *kind);

// Move the file FROM (relative to FROM_DIR) to its backup name *BACKUP_NAME
// of kind KIND in DST's directory, or with AS_LINK give it that name as a
// second link; FROM is DST's own entry, or with --atomic the name the file
// taken out of the destination by the exchange is under. On success the name
// moves to *DST_BACKUP. Only a simple backup may replace an older backup of
// the same name (AS_LINK never replaces): a numbered name is new by
// definition, so a file that took it meanwhile makes the backup look again
// for the next number, and a name cut to fit may be any unrelated file's, so
// it is refused. A file that vanished meanwhile leaves nothing to keep (true,
// with *DST_BACKUP empty). Returns false after a diagnostic naming DST, with
// nothing changed.
bool make_backup_file(struct pinned_name const *dst, int from_dir, char const *from,
                      char const *src_name, struct stat const *src_sb, struct cp_options const *x,
                      std::unique_ptr<char, free_deleter> *backup_name, enum backup_name_kind kind,
                      std::unique_ptr<char, free_deleter> *dst_backup, bool as_link);

// Put the old destination, kept under the backup name DST_BACKUP, back under
// DST after a failed copy. The failed copy itself is removed first when it is
// still under the name (FAILED_COPY, its status, or null when none was made
// there): what holds the name is moved to a hidden name of this run in one
// step, removed there if it is the failed copy, and put back otherwise. The
// backup never replaces anything: when the name is taken, by another run's
// file say, the backup stays where it is and "cannot un-backup" is reported
// with "File exists".
void undo_backup(struct pinned_name const *dst, char const *dst_backup,
                 struct stat const *failed_copy, struct cp_options const *x);

#endif
