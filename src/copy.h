// The copy engine: copies one source file onto one destination name under a
// read-only options record. It examines the destination, applies the
// same-file rules, keeps the old destination as a backup or removes it, then
// creates the copy as a new regular file with sparse-aware data transfer and
// its first mode. The front end fills the record once and calls copy() per file.
//
// The engine implements the paths that this program's front end takes:
// sources are followed through symbolic links and read into new regular
// files, an existing destination is always replaced by a new file. Moving,
// recursive directory copies, prompting,
// update-only copies, hard-link preservation and the recreation of special
// files are not provided; a source that would need them is refused. A
// destination that is to become a symbolic or hard link instead of a copy
// goes through the same checks and publication (link_placed).
//
// The engine's parts: src/copy.cpp (the entry and the checks of one copy),
// src/copy-backup.cpp (backups and their undoing), src/copy-reg.cpp (the
// regular-file copy), src/copy-data.cpp (moving its data) and
// src/publish.cpp (the --atomic and private-directory publication).
#ifndef TARVEL_COPY_H
#define TARVEL_COPY_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "backupfile.h"
#include "hash.h"
#include "pinned-name.h"

enum Dereference_symlink : int {
  DEREF_UNDEFINED = 1,
  DEREF_NEVER = 2,
  DEREF_COMMAND_LINE_ARGUMENTS = 3,
  DEREF_ALWAYS = 4
};

enum Interactive : int { I_ALWAYS_YES = 1, I_ALWAYS_NO = 2, I_ASK_USER = 3, I_UNSPECIFIED = 4 };

enum Sparse_type : int { SPARSE_UNUSED = 0, SPARSE_NEVER = 1, SPARSE_AUTO = 2, SPARSE_ALWAYS = 3 };

enum Reflink_type : int { REFLINK_NEVER = 0, REFLINK_AUTO = 1, REFLINK_ALWAYS = 2 };

struct cp_options {
  enum backup_type backup_type;
  enum Dereference_symlink dereference;
  enum Interactive interactive;
  enum Sparse_type sparse_mode;
  mode_t mode;
  bool copy_as_regular;
  bool unlink_dest_before_opening;
  bool unlink_dest_after_failed_open;
  bool hard_link;
  bool move_mode;
  bool chown_privileges;
  bool owner_privileges;
  bool one_file_system;
  bool preserve_ownership;
  bool preserve_mode;
  bool preserve_timestamps;
  bool explicit_no_preserve_mode;
  bool set_security_context;
  bool preserve_links;
  bool data_copy_required;
  bool require_preserve;
  bool preserve_security_context;
  bool require_preserve_context;
  bool preserve_xattr;
  bool require_preserve_xattr;
  bool reduce_diagnostics;
  bool recursive;
  bool set_mode;
  bool symbolic_link;
  bool update;
  bool verbose;
  bool stdin_tty;
  bool open_dangling_dest_symlink;
  enum Reflink_type reflink_mode;
  Hash_table *dest_info;  // destinations this run created; null disables its checks
  Hash_table *src_info;   // top-level sources seen; null disables the duplicate warning

  // Replace the destination in one step: copy_placed makes the copy without
  // the destination's name, and publish_copy swaps it with the destination
  // once the caller has finished it.
  bool atomic;
  // Make the copy in a private directory (mode 0700) beside the destination,
  // where only this program's user can reach it, and move it to the
  // destination name in publish_copy: the strip program works on it there,
  // by name, while nobody else can put another file under that name.
  bool private_dir;
  // Flush the destination's directory between the steps of a publication
  // that must reach the disk in order (--sync).
  bool sync;
  // Digest the copy's data with SHA-256 as it is made (for the metalog): on
  // its way through the program, or read back where the kernel moved it.
  bool digest_data;
  // The process's file-creation mask is 0 for the whole run, so a new file
  // has exactly the mode it was created with unless its directory hands an
  // access list on: the engine need not read that mode back.
  bool creation_mask_zero;
};

// A copy handed over by copy_placed to a caller that finishes it itself.
struct placed_copy {
  int desc;                // the copy, open for reading and writing; -1 when there is none
  struct stat sb;          // its status when it was made
  bool pending;            // it is not under the destination name yet: see publish_copy
  bool atomic;             // it is to replace the destination in one step
  int dst_dir_fd;          // the destination's directory (borrowed from the pinned name)
  int temp_dir_fd;         // the directory the copy is in until then (dst_dir_fd or private_dir_fd)
  char *temp_name;         // its name there, or null once it has none there
  int private_dir_fd;      // the private directory made for the copy, or -1
  char *private_dir_name;  // its name for messages; its last component is its name there
  bool dst_existed;        // a file was under the destination name when it was examined
  bool make_backup;        // with atomic: that file is to be kept under a backup name
  char *backup_name;       // the backup name found then; looked for again if it is taken
  enum backup_name_kind backup_kind;
  char const *src_name;  // the source, for the checks of a backup name found again
  struct stat src_sb;
  // The destination's status when it was examined, a final link not
  // followed: the file an atomic copy may replace.
  struct stat dst_sb;
  bool digested;  // with digest_data: DIGEST holds the SHA-256 of the copy's data
  unsigned char digest[32];
};

// A placed copy that holds nothing: no descriptor, no names, nothing pending.
void placed_copy_init(struct placed_copy *copy);

// Zero every field of X, then set chown_privileges and owner_privileges from
// the process's effective privileges (both stay false if they cannot be read).
// Ends the process through xalloc_die when the privilege set cannot be made.
void cp_options_default(struct cp_options *x);

// True when X keeps the record's invariants; a violation is a caller bug and
// aborts the process with a message naming the violated condition.
bool valid_options(struct cp_options const *x);

// Copy SRC_NAME onto DST_NAME. NONEXISTENT_DST says the caller knows that no
// file exists under DST_NAME. *COPY_INTO_SELF is set to false (it would be set
// only by directory copies); *RENAME_SUCCEEDED, when not null, is cleared in
// move mode. Returns true when the copy is done or is to be treated as done,
// false after a diagnostic on standard error.
bool copy(char const *src_name, char const *dst_name, bool nonexistent_dst,
          struct cp_options const *options, bool *copy_into_self, bool *rename_succeeded);

// As copy(SRC_NAME, DST->name, false, OPTIONS, ...), for a caller that
// finishes the copy itself, with the destination pinned to its directory:
// every step at the destination is made relative to DST->dir_fd. On success
// COPY->desc is the placed regular file, still open, so that the caller gives
// the very file it placed its owner, mode and times, whatever happens to the
// name meanwhile; the caller closes it. With OPTIONS->atomic or
// OPTIONS->private_dir the copy is not yet under the destination name
// (COPY->pending): the caller finishes it and then calls publish_copy, or
// discard_copy when it gives up (src/publish.h). On failure COPY->desc is -1
// and nothing is left to publish; a failed copy made in the private
// directory without --atomic is left under the destination name, as a copy
// made there would be, unless the old file's backup goes back in its place.
bool copy_placed(char const *src_name, struct pinned_name const *dst,
                 struct cp_options const *options, struct placed_copy *copy);

// As copy_placed, but DST becomes a link instead of a copy: with
// OPTIONS->symbolic_link a symbolic link holding LINK_TARGET (which may lead
// nowhere; SRC_NAME is what the messages and the -v line name), with
// OPTIONS->hard_link a hard link to the file SRC_NAME names. The checks,
// the backup or removal of the old destination, and the -v lines are those
// of a copy; an existing directory is never replaced. The link is always
// pending (COPY->pending): made under a hidden name, then put under DST's
// name by publish_copy (or given up with discard_copy). COPY->sb is the
// link's own status, and COPY->desc the linked file for a hard link to a
// regular file, else -1. Returns false after a diagnostic, with nothing left.
bool link_placed(char const *src_name, char const *link_target, struct pinned_name const *dst,
                 struct cp_options const *options, struct placed_copy *copy);

// Print the -v line "SRC -> DST", with " (backup: BACKUP_DST_NAME)" when a
// backup was made.
void emit_verbose(char const *src, char const *dst, char const *backup_dst_name);

// Create the set of destinations made by this run (X->dest_info). If the table
// cannot be made, dest_info stays null and the checks that use it are skipped.
void dest_info_init(struct cp_options *x);

// Create the set of top-level sources seen so far (X->src_info), keyed by
// device and inode; same failure rule as dest_info_init.
void src_info_init(struct cp_options *x);

// The publication of atomic copies and the sizing rules of the regular-file
// copy belong to the engine's interface too.
#include "copy-reg.h"
#include "publish.h"

#endif
