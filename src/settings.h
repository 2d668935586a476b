// The program-wide settings: what the command line asked for, in the form the
// placing steps read it. tarvel_main (src/tarvel.cpp) writes every one of them
// while it reads and checks the command line, before the first operand is
// handled; from then on the placing, compare, finishing and manifest steps only
// read them.
#ifndef TARVEL_SETTINGS_H
#define TARVEL_SETTINGS_H

#include <sys/types.h>
#include <time.h>

// The owner and group asked for with -o and -g; (uid_t) -1 and (gid_t) -1
// leave them unchanged.
extern uid_t owner_id;
extern gid_t group_id;
// The -o and -g names as given, when they were found in --user-database's
// files: the metalog records them by these names; null otherwise.
extern char const *owner_record_name;
extern char const *group_record_name;
// The ids actually given to files: the above, or -1 with --unprivileged.
extern uid_t applied_owner_id;
extern gid_t applied_group_id;

// The modes a placed file and a -d directory get, and which bits of the
// latter -m set or cleared explicitly.
extern mode_t mode;
extern mode_t dir_mode;
extern mode_t dir_mode_bits;

extern bool copy_only_if_needed;   // -C
extern bool strip_files;           // -s
extern char const *strip_program;  // --strip-program or STRIPPROG, "strip" by default
extern bool dir_arg;               // -d

// --link=KIND: DEST becomes a link to SOURCE instead of a copy.
enum link_kind : int { LINK_NONE = 0, LINK_SYMBOLIC = 1, LINK_RELATIVE = 2, LINK_HARD = 3 };
extern link_kind link_mode;

// Security contexts are not supported on this platform: the context options
// only warn, and the default-context step does nothing.
extern bool selinux_enabled;
extern bool use_default_selinux_context;

extern bool sync_files;            // --sync
extern char const *metalog_file;   // --metalog
extern char const *destdir;        // --destdir
extern bool unprivileged;          // --unprivileged: -o and -g only go into the metalog
extern char const *user_database;  // --user-database: the target's passwd and group

// The file-creation mask the caller gave, before the program set its own to
// 0: the metalog is created with it, and the strip program gets it back.
extern mode_t caller_umask;

// SOURCE_DATE_EPOCH, when it is set: no time recorded in the metalog is
// later than it.
extern bool source_date_epoch_set;
extern time_t source_date_epoch;

// The directory the program started in, for --metalog: a relative --destdir
// is taken against it wherever the working directory is.
extern int start_dir_fd;
extern int metalog_fd;  // the open metalog, or -1 without --metalog

struct cp_options;

// Fill the engine's options record X with what this program always asks of
// it: sources followed and read into new regular files, an existing
// destination replaced by a new file, every copy private to its owner (0600)
// until it is finished, no backups until the options say otherwise.
void cp_option_init(cp_options *x);

#endif
