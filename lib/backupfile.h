// Which backup method is in force and the name under which a replaced file is
// kept: the file name plus the simple suffix, or plus ".~N~" one higher than
// the highest numbered backup already in the file's directory.
#ifndef TARVEL_BACKUPFILE_H
#define TARVEL_BACKUPFILE_H

enum backup_type {
  no_backups = 0,
  simple_backups = 1,
  numbered_existing_backups = 2,  // numbered if numbered backups exist, else simple
  numbered_backups = 3
};

// Suffix of simple backups, "~" until the front end sets it.
extern char const *simple_backup_suffix;

// The method words and their methods, parallel; backup_args ends with null.
extern char const *const backup_args[];
extern enum backup_type const backup_types[];

// New name (caller frees) for a backup of FILE under BACKUP_TYPE, which is not
// no_backups. An unreadable directory counts as holding no numbered backups
// but those it has been told of. Memory exhaustion ends the process.
char *find_backup_file_name(char const *file, enum backup_type backup_type);

// What kind of name find_backup_file_name_kind made; the kind decides whether
// the backup may replace a file that already has the name.
enum backup_name_kind {
  BACKUP_NAME_SIMPLE = 0,    // the file name and the simple suffix: an old backup
  BACKUP_NAME_NUMBERED = 1,  // the file name and ".~N~": new, one above the highest
  BACKUP_NAME_CUT = 2        // cut to the name-length limit: may be any file's name
};

// As find_backup_file_name, also telling in *KIND what kind of name it is.
char *find_backup_file_name_kind(char const *file, enum backup_type backup_type,
                                 enum backup_name_kind *kind);

// As find_backup_file_name_kind, for the file FILE (its whole name, from
// which the backup name is made) whose directory is open on DIR_FD (an
// O_PATH descriptor will do): the directory is read and asked through
// DIR_FD, never by name.
char *find_backup_file_name_at(int dir_fd, char const *file, enum backup_type backup_type,
                               enum backup_name_kind *kind);

// Numbered names come from one reading of each directory per run, kept
// exact by the program's own doing: tell it that the entry BASE now exists
// in the directory open on DIR_FD (a backup just made, or any file the run
// has put there), so that a later numbered name there accounts for it.
void note_backup_name_at(int dir_fd, char const *base);

// Tell it that a backup name BASE it gave for the directory open on DIR_FD
// turned out to be taken by another process: a directory this run can read
// is read afresh at the next look-up (false); in one it cannot read, BASE is
// noted, so that the next look-up tries the next number up (true).
bool backup_name_taken_at(int dir_fd, char const *base);

// Forget what is known of the directory open on DIR_FD, so that the next
// numbered name there comes from a fresh reading: for when a name the run
// noted is free again.
void forget_backup_versions_at(int dir_fd);

// Forget every directory read so far. A run never needs it: its directories
// outlive it. The unit tests do, since one process of theirs removes its
// scratch directories and makes new ones, which may get the same device and
// inode as one read before.
void forget_all_backup_versions(void);

// The method named by VERSION, numbered_existing_backups when VERSION is null
// or empty. An unknown or ambiguous word is reported with CONTEXT and the list
// of valid words, then argmatch_die is called; it does not return.
enum backup_type get_version(char const *context, char const *version);

// As get_version, but a null or empty VERSION (the option without its word)
// falls back to the VERSION_CONTROL environment variable.
enum backup_type xget_version(char const *context, char const *version);

#endif
