// The program-wide settings with their starting values, and the engine options the front end
// starts from.
#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "copy.h"

// Each setting keeps zero or a fixed default until the front end overwrites it. cp_option_init
// reads none of them and fills only the caller's record. parse_options calls it before taking
// options, since a later call would undo what -v or -p stored there.
uid_t owner_id;
gid_t group_id;
char const *owner_record_name;
char const *group_record_name;
// Zero is root's id, not "unchanged", so check_command_line sets both before dispatch.
uid_t applied_owner_id;
gid_t applied_group_id;

mode_t mode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
mode_t dir_mode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
// Without -m all of 07777 counts as explicit; with it, mode_adjust gets this variable to fill.
mode_t dir_mode_bits = S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;

bool copy_only_if_needed;
bool strip_files;
char const *strip_program = "strip";
bool dir_arg;
link_kind link_mode = LINK_NONE;

bool selinux_enabled = false;
bool use_default_selinux_context = true;

bool sync_files;
char const *metalog_file;
char const *destdir;
bool unprivileged;
char const *user_database;

mode_t caller_umask;

bool source_date_epoch_set;
time_t source_date_epoch;
int start_dir_fd = AT_FDCWD;
// Not 0, a valid descriptor: tarvel_main sets digest_data for values from 0 up.
int metalog_fd = -1;

void cp_option_init(cp_options *x) {
  // Runs first so that the assignments below win.
  cp_options_default(x);
  x->copy_as_regular = true;
  x->reflink_mode = REFLINK_NEVER;
  x->dereference = DEREF_ALWAYS;
  x->unlink_dest_before_opening = true;
  x->unlink_dest_after_failed_open = false;
  x->hard_link = false;
  x->interactive = I_UNSPECIFIED;
  x->move_mode = false;
  x->one_file_system = false;
  x->preserve_ownership = false;
  x->preserve_links = false;
  x->preserve_mode = false;
  x->preserve_timestamps = false;
  x->explicit_no_preserve_mode = false;
  x->reduce_diagnostics = false;
  x->data_copy_required = true;
  x->require_preserve = false;
  x->require_preserve_xattr = false;
  x->recursive = false;
  x->sparse_mode = SPARSE_AUTO;
  x->symbolic_link = false;
  x->backup_type = no_backups;
  // Every copy stays private to its owner until it is finished.
  x->set_mode = true;
  x->mode = S_IRUSR | S_IWUSR;
  x->stdin_tty = false;
  x->open_dangling_dest_symlink = false;
  x->update = false;
  x->require_preserve_context = false;
  x->preserve_security_context = false;
  x->set_security_context = false;
  x->preserve_xattr = false;
  x->verbose = false;
  // dispatch calls dest_info_init only when last components repeat, as in a/x b/x.
  x->dest_info = nullptr;
  x->src_info = nullptr;
}
