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
extern char const *strip_program;  // --strip-program, "strip" by default
extern bool dir_arg;               // -d

// Security contexts are not supported on this platform: the context options
// only warn, and the default-context step does nothing.
extern bool selinux_enabled;
extern bool use_default_selinux_context;

extern bool sync_files;           // --sync
extern char const *metalog_file;  // --metalog
extern char const *destdir;       // --destdir
extern bool unprivileged;         // --unprivileged: -o and -g only go into the metalog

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
