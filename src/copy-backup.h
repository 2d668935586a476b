// The backup of a destination that is about to be replaced: finding a backup
// name that would not take away the source, moving the old file to it without
// replacing anything but an earlier simple backup, and putting it back when
// the copy fails. The engine (src/copy.cpp) and the --atomic publication
// (src/publish.cpp) use it; every step prints its own diagnostic.
#ifndef TARVEL_COPY_BACKUP_H
#define TARVEL_COPY_BACKUP_H

#include <sys/stat.h>

#include <memory>

#include "backupfile.h"
#include "xmalloc.h"

struct cp_options;

// Find the backup name for DST_NAME into *BACKUP_NAME and its kind into
// *KIND, refusing one that would take away the source SRC_NAME (status
// SRC_SB, links followed). Returns false after a diagnostic.
bool find_safe_backup_name(char const *dst_name, char const *src_name, struct stat const *src_sb,
                           struct cp_options const *x,
                           std::unique_ptr<char, free_deleter> *backup_name,
                           enum backup_name_kind *kind);

// Rename DST_NAME to its backup name *BACKUP_NAME of kind KIND, or with
// AS_LINK give it that name as a second link; on success the name moves to
// *DST_BACKUP. Only a simple backup may replace an older
// backup of the same name: a numbered name is new by definition, so a file
// that took it meanwhile makes the backup look again for the next number,
// and a name cut to fit may be any unrelated file's, so it is refused. A
// destination that vanished meanwhile leaves nothing to keep. Returns false
// after a diagnostic, with nothing changed.
bool make_backup_file(char const *dst_name, char const *src_name, struct stat const *src_sb,
                      struct cp_options const *x, std::unique_ptr<char, free_deleter> *backup_name,
                      enum backup_name_kind kind, std::unique_ptr<char, free_deleter> *dst_backup,
                      bool as_link);

// Put the old destination, kept under DST_BACKUP, back under DST_NAME after a
// failed copy, over whatever the copy left there. A failure is reported as
// "cannot un-backup"; the backup then stays under its backup name.
void undo_backup(char const *dst_name, char const *dst_backup, struct cp_options const *x);

#endif
