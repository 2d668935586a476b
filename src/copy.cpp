// The copy engine: one copy's steps (examining source and destination, the same-file rules,
// clearing the destination, creating the copy), its options' defaults and checks, its file sets.
#include "copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "backupfile.h"
#include "basename.h"
#include "contract.h"
#include "copy-backup.h"
#include "copy-reg.h"
#include "cp-hash.h"
#include "error.h"
#include "file-set.h"
#include "hash-triple.h"
#include "i18n.h"
#include "modechange.h"
#include "priv-set.h"
#include "publish.h"
#include "quotearg.h"
#include "same.h"
#include "set-id-links.h"
#include "xalloc-die.h"
#include "xmalloc.h"

namespace {

// The bytes of an enumeration field read as an unsigned number, so that an
// out-of-range value can be tested without loading it as the enumeration.
template <typename Enum>
unsigned int stored_value(Enum const &field) {
  static_assert(sizeof(unsigned int) == sizeof field);
  unsigned int value;
  memcpy(&value, &field, sizeof value);
  return value;
}

#define VALID_BACKUP_TYPE(type) (stored_value(type) <= static_cast<unsigned int>(numbered_backups))
#define VALID_SPARSE_MODE(mode) (SPARSE_NEVER <= (mode) && (mode) <= SPARSE_ALWAYS)
#define VALID_REFLINK_MODE(mode) (REFLINK_NEVER <= (mode) && (mode) <= REFLINK_ALWAYS)

// "." or "..", possibly followed by slashes.
bool dot_or_dotdot(char const *name) {
  if (name[0] != '.') {
    return false;
  }
  char const *rest = name[1] == '.' ? name + 2 : name + 1;
  while (*rest == '/') {
    rest++;
  }
  return *rest == '\0';
}

// Whether copying SRC_NAME (status SRC_SB, links followed) onto the existing
// destination DST (status DST_SB, not followed) may go ahead, for an engine
// that follows source links and removes or backs up the destination first.
// RETURN_NOW and UNLINK_SRC serve the link-making and move modes and stay false.
bool same_file_ok(char const *src_name, struct stat const *src_sb, struct pinned_name const *dst,
                  struct stat const *dst_sb, struct cp_options const *x, bool *return_now,
                  bool *unlink_src) {
  *return_now = false;
  *unlink_src = false;

  if (!same_inode(*src_sb, *dst_sb)) {
    return true;
  }

  struct stat src_lsb;
  struct stat dst_lsb;
  if (lstat(src_name, &src_lsb) != 0 || pinned_stat(dst, &dst_lsb, AT_SYMLINK_NOFOLLOW) != 0) {
    return true;
  }
  if (S_ISLNK(src_lsb.st_mode) && S_ISLNK(dst_lsb.st_mode)) {
    return true;
  }

  if (x->backup_type != no_backups) {
    // Two names of one file: the backup keeps the data and the source survives.
    if (same_inode(src_lsb, dst_lsb)) {
      return !same_name_at(src_name, dst->dir_fd, dst->base);
    }
    // The source is a link to the destination, which the backup would take away.
    return !(S_ISLNK(src_lsb.st_mode) && !S_ISLNK(dst_lsb.st_mode));
  }

  if (S_ISLNK(dst_lsb.st_mode)) {
    return true;
  }
  // Only the destination's link is removed, so the source keeps its data.
  if (same_inode(src_lsb, dst_lsb) && 1 < dst_lsb.st_nlink &&
      !same_name_at(src_name, dst->dir_fd, dst->base)) {
    return true;
  }
  if (!S_ISLNK(src_lsb.st_mode) && !S_ISLNK(dst_lsb.st_mode) && !same_inode(src_lsb, dst_lsb)) {
    return true;
  }
  return false;
}

// What one copy has found out about its source and destination, handed from
// stage to stage of copy_internal.
struct copy_state {
  char const *src_name;
  struct pinned_name const *dst;
  struct cp_options const *x;
  bool command_line_arg;
  char const *link_target;  // with x->symbolic_link: what the link holds
  bool making_link;         // x->symbolic_link or x->hard_link: DST becomes a link
  bool src_found;           // src_sb was read (a symbolic link's target may be missing)
  struct stat src_sb;
  bool as_regular;      // the source is read into a new regular file
  bool new_dst;         // nothing is, or will be, under the destination name
  struct stat dst_sb;   // the destination, when dst_exists
  bool have_dst_lstat;  // dst_sb was read without following a link
  bool dst_missing;     // the look at the destination found nothing
  bool dst_looked;      // dst_sb (or dst_errno) holds that look, made before the source's
  int dst_errno;        // why the look failed, else 0
  bool dst_exists;      // and this one found a file there
  bool make_backup;     // that file is to be kept under backup_name
  bool remove_dst;      // or removed
  std::unique_ptr<char, free_deleter> backup_name;
  enum backup_name_kind backup_kind = BACKUP_NAME_SIMPLE;
  std::unique_ptr<char, free_deleter> dst_backup;  // the backup made, once it exists
};

// How a stage of copy_internal ends: go on with the next one, or end the
// copy as done or as failed (after a diagnostic).
enum stage_result { STAGE_GO_ON, STAGE_DONE, STAGE_FAILED };

// Whether the source, named on the command line, is one this run has copied
// already (X->src_info): a warning says so, and its copy is done.
bool repeated_source(copy_state const *s) {
  struct cp_options const *x = s->x;
  if (s->command_line_arg && !S_ISDIR(s->src_sb.st_mode) && x->backup_type == no_backups &&
      seen_file(x->src_info, s->src_name, &s->src_sb)) {
    error(0, 0, _("warning: source file %s specified more than once"), quote(s->src_name));
    return true;
  }
  return false;
}

// A symbolic link's source is its target, looked up from the destination's
// directory as the link will be; a target that is not there yet is allowed.
// Its status serves the same-file and backup checks only.
stage_result examine_link_target(copy_state *s) {
  int dir_fd = s->dst->dir_fd < 0 ? AT_FDCWD : s->dst->dir_fd;
  s->src_found = fstatat(dir_fd, s->link_target, &s->src_sb, 0) == 0;
  if (!s->src_found) {
    memset(&s->src_sb, 0, sizeof s->src_sb);
  } else if (repeated_source(s)) {
    return STAGE_DONE;
  }
  s->as_regular = false;
  return STAGE_GO_ON;
}

// Whether a destination link is followed when the destination is looked
// at, for a source read into a new regular file (AS_REGULAR).
bool destination_followed(struct cp_options const *x, bool as_regular) {
  // Following a destination link is safe only when the copy is written into
  // the existing file; every other way replaces the name itself.
  return as_regular && !(x->move_mode || x->symbolic_link || x->hard_link ||
                         x->unlink_dest_before_opening || x->backup_type != no_backups);
}

// Whether the source may be opened before anything else is known of it: a
// file read into a new regular file, links followed, whatever its type (one
// that is not read so, a directory, fails the checks before any data moves).
bool may_open_source_first(copy_state const *s) {
  struct cp_options const *x = s->x;
  return !s->new_dst && !x->symbolic_link && !x->hard_link && !x->move_mode && !x->recursive &&
         x->copy_as_regular && x->dereference != DEREF_NEVER;
}

// Look at the destination's name first, for a source read into a new
// regular file. Returns true when nothing is there: the copy is a new file
// then, and the source needs no look by name. Whatever else the look finds is
// kept for examine_destination, which reports it after the source's checks.
bool destination_is_free(copy_state *s) {
  bool use_stat = destination_followed(s->x, true);
  s->dst_looked = true;
  s->dst_errno =
      pinned_stat(s->dst, &s->dst_sb, use_stat ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  if (s->dst_errno != ENOENT) {
    return false;
  }
  s->new_dst = true;
  s->dst_missing = !use_stat;
  return true;
}

// The checks of the source whose status is in S->src_sb.
stage_result judge_source(copy_state *s);

// The source's status, the directory rule and the repeated-source warning.
stage_result examine_source(copy_state *s) {
  struct cp_options const *x = s->x;
  if (x->symbolic_link) {
    return examine_link_target(s);
  }
  int stat_result = x->dereference == DEREF_NEVER ? lstat(s->src_name, &s->src_sb)
                                                  : stat(s->src_name, &s->src_sb);
  if (stat_result != 0) {
    error(0, errno, _("cannot stat %s"), quote(s->src_name));
    return STAGE_FAILED;
  }
  return judge_source(s);
}

stage_result judge_source(copy_state *s) {
  struct cp_options const *x = s->x;
  s->src_found = true;
  mode_t const src_mode = s->src_sb.st_mode;

  if (S_ISDIR(src_mode) && !x->recursive) {
    error(0, 0, _("omitting directory %s"), quote(s->src_name));
    return STAGE_FAILED;
  }

  if (repeated_source(s)) {
    return STAGE_DONE;
  }
  if (s->command_line_arg) {
    record_file(x->src_info, s->src_name, &s->src_sb);
  }
  s->as_regular =
      !s->making_link &&
      (S_ISREG(src_mode) || (x->copy_as_regular && !S_ISDIR(src_mode) && !S_ISLNK(src_mode)));
  return STAGE_GO_ON;
}

// The destination's status and the rules that may refuse to replace it: the
// same file, a file this run created, a directory.
stage_result examine_destination(copy_state *s) {
  struct cp_options const *x = s->x;
  bool use_stat = destination_followed(x, s->as_regular);
  // A look made before the source's was made the same way (the source is
  // read into a regular file whenever this stage is reached).
  int look_result;
  if (s->dst_looked) {
    errno = s->dst_errno;
    look_result = s->dst_errno == 0 ? 0 : -1;
  } else {
    look_result = pinned_stat(s->dst, &s->dst_sb, use_stat ? 0 : AT_SYMLINK_NOFOLLOW);
  }
  if (look_result != 0) {
    if (errno != ENOENT) {
      error(0, errno, _("cannot stat %s"), quote(s->dst->name));
      return STAGE_FAILED;
    }
    s->new_dst = true;
    s->dst_missing = !use_stat;
    return STAGE_GO_ON;
  }
  s->have_dst_lstat = !use_stat;

  bool return_now = false;
  bool unlink_src;
  // A symbolic link over the very file it leads to would leave it leading
  // nowhere, and the file lost.
  bool same_file = x->symbolic_link ? s->src_found && same_inode(s->src_sb, s->dst_sb)
                                    : !same_file_ok(s->src_name, &s->src_sb, s->dst, &s->dst_sb, x,
                                                    &return_now, &unlink_src);
  if (same_file) {
    error(0, 0, _("%s and %s are the same file"), quote_n(0, s->src_name),
          quote_n(1, s->dst->name));
    return STAGE_FAILED;
  }
  if (return_now) {
    return STAGE_DONE;
  }

  if (!S_ISDIR(s->dst_sb.st_mode)) {
    if (s->command_line_arg && x->backup_type != numbered_backups &&
        seen_file(x->dest_info, last_component(s->dst->name), &s->dst_sb)) {
      error(0, 0, _("will not overwrite just-created %s with %s"), quote_n(0, s->dst->name),
            quote_n(1, s->src_name));
      return STAGE_FAILED;
    }
  }

  // A link, even one to a directory, is no directory to merge into.
  if ((!S_ISDIR(s->src_sb.st_mode) || s->making_link) && S_ISDIR(s->dst_sb.st_mode) &&
      !(x->move_mode && x->backup_type != no_backups)) {
    error(0, 0, _("cannot overwrite directory %s with non-directory"), quote(s->dst->name));
    return STAGE_FAILED;
  }
  s->dst_exists = true;
  return STAGE_GO_ON;
}

// Decide whether an existing destination is backed up or removed, and find
// the backup's name. Returns false after a diagnostic.
bool plan_replacement(copy_state *s) {
  struct cp_options const *x = s->x;
  mode_t const dst_mode = s->dst_sb.st_mode;
  s->make_backup = s->dst_exists && x->backup_type != no_backups &&
                   !dot_or_dotdot(last_component(s->src_name)) &&
                   (x->move_mode || !S_ISDIR(dst_mode));
  s->remove_dst = s->dst_exists && !s->make_backup && !S_ISDIR(dst_mode) && !x->move_mode &&
                  (x->unlink_dest_before_opening || (x->preserve_links && 1 < s->dst_sb.st_nlink) ||
                   (x->dereference == DEREF_NEVER && !S_ISREG(s->src_sb.st_mode)));
  return !s->make_backup || find_safe_backup_name(s->dst, s->src_name, &s->src_sb, x,
                                                  &s->backup_name, &s->backup_kind);
}

// Give up the old destination: keep it as its backup or remove it. An atomic
// copy keeps the old file under its name until it is published: the backup
// and the removal happen then, in publish_copy, and so do their -v lines.
// Returns false after a diagnostic.
bool clear_destination(copy_state *s, bool atomic) {
  struct cp_options const *x = s->x;
  if (atomic) {
    return true;
  }
  if (s->make_backup) {
    if (!make_backup_file(s->dst, s->dst->dir_fd, s->dst->base, s->src_name, &s->src_sb, x,
                          &s->backup_name, s->backup_kind, &s->dst_backup, false)) {
      return false;
    }
    s->new_dst = true;
  } else if (s->remove_dst) {
    // Another hard link would keep the old program set-ID once its name is
    // gone: its bits go first, the links counted now, as a link made since
    // the look counts too. Where they cannot go (another user's file in a
    // directory this user may write), the name is replaced all the same.
    drop_set_id_before_removal(s->dst->dir_fd, s->dst->base, &s->dst_sb);
    if (unlinkat(s->dst->dir_fd, s->dst->base, 0) != 0 && errno != ENOENT) {
      error(0, errno, _("cannot remove %s"), quote(s->dst->name));
      return false;
    }
    s->new_dst = true;
    if (x->verbose) {
      printf(_("removed %s\n"), quote(s->dst->name));
    }
  }
  return true;
}

// A symbolic link this run created must not be written through by a later
// operand. Where the look above found no file, there is no link to check.
// Returns false after a diagnostic.
bool check_just_created_link(copy_state *s) {
  struct cp_options const *x = s->x;
  if (!(s->command_line_arg && x->dest_info && !x->move_mode && x->backup_type == no_backups &&
        !s->dst_missing)) {
    return true;
  }
  struct stat now_sb;
  struct stat const *dst_lstat_sb = &s->dst_sb;
  bool lstat_ok = true;
  if (!s->have_dst_lstat) {
    dst_lstat_sb = &now_sb;
    lstat_ok = pinned_stat(s->dst, &now_sb, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (lstat_ok && S_ISLNK(dst_lstat_sb->st_mode) &&
      seen_file(x->dest_info, last_component(s->dst->name), dst_lstat_sb)) {
    error(0, 0, _("will not copy %s through just-created symlink %s"), quote_n(0, s->src_name),
          quote_n(1, s->dst->name));
    return false;
  }
  return true;
}

// The permission bits of the new file for the source in S (set-ID and
// sticky bits come later, with the mode), and those of them it is created
// without until its owner is set.
void new_file_modes(copy_state const *s, mode_t *dst_mode, mode_t *omitted_permissions) {
  struct cp_options const *x = s->x;
  mode_t const src_mode = s->src_sb.st_mode;
  mode_t const dst_mode_bits = (x->set_mode ? x->mode : src_mode) & CHMOD_MODE_BITS;
  *omitted_permissions = dst_mode_bits & (x->preserve_ownership ? S_IRWXG | S_IRWXO
                                          : S_ISDIR(src_mode)   ? S_IWGRP | S_IWOTH
                                                                : 0);
  *dst_mode = dst_mode_bits & (S_IRWXU | S_IRWXG | S_IRWXO);
}

// Take the destination's name for the copy where nothing is there, before
// anything else looks at it: the exclusive creation is the look, and it
// finds a free name without the name lookup that every other run placing
// files into the same directory would contend for. Returns the new file's
// descriptor, or -1 where the name is taken or cannot be made, which the
// usual look then examines.
int take_free_name(copy_state *s) {
  mode_t dst_mode;
  mode_t omitted_permissions;
  new_file_modes(s, &dst_mode, &omitted_permissions);
  int desc = create_new_under_name(s->dst, dst_mode & ~omitted_permissions);
  if (0 <= desc) {
    s->new_dst = true;
    s->dst_missing = true;
  }
  return desc;
}

// Make the new file from the source open in SRC, into COPY. Returns false
// after a diagnostic.
bool create_copy(copy_state *s, source_reader *src, struct placed_copy *copy) {
  mode_t dst_mode;
  mode_t omitted_permissions;
  new_file_modes(s, &dst_mode, &omitted_permissions);
  if (!s->as_regular) {
    // Directory trees, links and special files are not recreated.
    error(0, 0, _("%s has unknown file type"), quote(s->src_name));
    return false;
  }
  return copy_reg(s->src_name, s->dst, s->x, dst_mode, omitted_permissions, &s->new_dst, &s->src_sb,
                  src, copy);
}

// Make the link that takes the place of a copy, under a hidden name until it
// is published; it is made before the old destination is given up. Returns
// false after a diagnostic, with nothing left behind.
bool create_link(copy_state *s, struct placed_copy *copy) {
  if (create_pending_link(s->dst, s->src_name, s->x->symbolic_link ? s->link_target : nullptr,
                          copy)) {
    return true;
  }
  discard_copy(copy);
  return false;
}

// Remove a link made by create_link that is not to be published.
void give_up_link(struct placed_copy *copy) {
  if (0 <= copy->desc) {
    close(copy->desc);
    copy->desc = -1;
  }
  discard_copy(copy);
}

// Hand a copy that is not under the destination name yet over for
// publication: publish_copy makes the backup (with --atomic), publishes and
// records it.
void hand_over_pending(copy_state *s, struct placed_copy *copy) {
  copy->dst_existed = s->dst_exists;
  copy->dst_sb = s->dst_sb;
  copy->make_backup = copy->atomic && s->make_backup;
  copy->backup_name = s->backup_name.release();
  copy->backup_kind = s->backup_kind;
  copy->src_name = s->src_name;
  copy->src_sb = s->src_sb;
}

// Copy one source onto the pinned destination DST (see copy()). NEW_DST says
// the destination is known not to exist; COMMAND_LINE_ARG that the source is
// a top-level operand. PLACED, when not null, receives the placed copy still
// open (see copy_placed()); an atomic or private copy needs it.
bool copy_internal(char const *src_name, struct pinned_name const *dst, bool new_dst,
                   struct cp_options const *x, bool command_line_arg, bool *copy_into_self,
                   bool *rename_succeeded, struct placed_copy *placed,
                   char const *link_target = nullptr) {
  if (x->move_mode && rename_succeeded) {
    *rename_succeeded = false;
  }
  *copy_into_self = false;

  copy_state s = {};
  s.src_name = src_name;
  s.dst = dst;
  s.x = x;
  s.command_line_arg = command_line_arg;
  s.new_dst = new_dst;
  s.link_target = link_target;
  s.making_link = placed && (x->symbolic_link || x->hard_link);

  // The source is opened at once, where it is read into a new regular file,
  // and examined through its descriptor, so the file checked is the file
  // read; its name is looked at only where the same-file rules need it. A
  // copy made under its own name then takes that name exclusively, once the
  // source's first block is read: a new file, the common case, needs no
  // other look at the destination. A copy published later (--atomic, the
  // strip program's private directory) looks at the name first: what it
  // replaces is what that look found. A source that cannot be opened first
  // goes the way of one looked at by name, which reports what is wrong with
  // it, after the destination's own faults as before.
  bool const under_name = !(placed && (x->atomic || x->private_dir));
  source_reader src;
  bool source_open = false;
  bool first_read = false;  // the first block was read, or read_errno says why not
  int read_errno = 0;
  int made_desc = -1;  // the copy, created where the name was free
  stage_result result;
  if (may_open_source_first(&s) && (under_name || destination_is_free(&s)) &&
      open_source_first(src_name, &src)) {
    source_open = true;
    s.src_sb = src.sb;
    result = judge_source(&s);
    if (result == STAGE_GO_ON && under_name && !s.new_dst && s.as_regular) {
      first_read = true;
      if (read_first_block(src_name, x, &src, &read_errno)) {
        made_desc = take_free_name(&s);
      }
    }
  } else {
    result = examine_source(&s);
  }
  if (result == STAGE_GO_ON && !s.new_dst) {
    result = examine_destination(&s);
  }
  if (result != STAGE_GO_ON) {
    return result == STAGE_DONE;
  }
  if (!plan_replacement(&s)) {
    return false;
  }

  // The source must be open and its first block read before the old
  // destination is given up; a read made before the destination was looked
  // at reports its failure now, after that look's.
  if (first_read && read_errno != 0) {
    error(0, read_errno, _("error reading %s"), quote(src_name));
    return false;
  }
  if (s.as_regular && !first_read &&
      !(source_open ? read_first_block(src_name, x, &src)
                    : open_source(src_name, &s.src_sb, x, &src))) {
    return false;
  }

  struct placed_copy local_copy;
  struct placed_copy *copy = placed ? placed : &local_copy;
  placed_copy_init(copy);
  // Nothing below fails before copy_reg takes it over: the name was free, so
  // there is nothing to back up, remove or check.
  copy->desc = made_desc;
  copy->dst_existed = s.dst_exists;
  copy->dst_dir_fd = dst->dir_fd;
  copy->atomic = x->atomic && placed && (s.as_regular || s.making_link);
  // A link is always made under a hidden name first, and published.
  copy->pending = copy->atomic || s.making_link || (x->private_dir && placed && s.as_regular);
  // A link is made first, under its hidden name: one that cannot be made (a
  // hard link to another file system) leaves the old destination as it was.
  if (s.making_link && !create_link(&s, copy)) {
    return false;
  }
  if (!clear_destination(&s, copy->atomic) || !check_just_created_link(&s)) {
    if (s.making_link) {
      give_up_link(copy);
    }
    return false;
  }

  // With --atomic the line waits until the copy has taken the name.
  if (x->verbose && !S_ISDIR(s.src_sb.st_mode) && !copy->atomic) {
    emit_verbose(src_name, dst->name, s.dst_backup.get());
  }

  if (!s.making_link && !create_copy(&s, &src, copy)) {
    forget_created(s.src_sb.st_ino, s.src_sb.st_dev);
    bool made_here = !copy->pending && copy->sb.st_ino != 0;
    // A copy made for the strip program fails as one made under the name:
    // it stays, as far as it got, unless the old file goes back in its place.
    if (copy->pending && !s.dst_backup) {
      leave_failed_copy(dst, copy);
    } else {
      discard_copy(copy);
    }
    // Put the old destination back; only the failed copy gives way to it.
    if (s.dst_backup) {
      undo_backup(dst, s.dst_backup.get(), made_here ? &copy->sb : nullptr, x);
    }
    return false;
  }

  if (copy->pending) {
    hand_over_pending(&s, copy);
    return true;
  }

  // The copy's own status: the name may already lead elsewhere.
  if (command_line_arg && x->dest_info) {
    record_file(x->dest_info, last_component(src_name), &copy->sb);
  }

  if (!placed && close(copy->desc) < 0) {
    error(0, errno, _("failed to close %s"), quote(dst->name));
    return false;
  }
  return true;
}

}  // namespace

void emit_verbose(char const *src, char const *dst, char const *backup_dst_name) {
  printf("%s -> %s", quote_n(0, src), quote_n(1, dst));
  if (backup_dst_name) {
    printf(_(" (backup: %s)"), quote(backup_dst_name));
  }
  putchar('\n');
}

void placed_copy_init(struct placed_copy *copy) {
  copy->desc = -1;
  memset(&copy->sb, 0, sizeof copy->sb);
  copy->pending = false;
  copy->atomic = false;
  copy->dst_dir_fd = -1;
  copy->temp_dir_fd = -1;
  copy->temp_name = nullptr;
  copy->private_dir_fd = -1;
  copy->private_dir_name = nullptr;
  copy->dst_existed = false;
  memset(&copy->dst_sb, 0, sizeof copy->dst_sb);
  copy->make_backup = false;
  copy->backup_name = nullptr;
  copy->backup_kind = BACKUP_NAME_SIMPLE;
  copy->src_name = nullptr;
  memset(&copy->src_sb, 0, sizeof copy->src_sb);
  copy->digested = false;
}

void cp_options_default(struct cp_options *x) {
  memset(x, 0, sizeof *x);

  priv_set_t *pset = priv_allocset();
  if (!pset) {
    xalloc_die();
  }
  if (getppriv(PRIV_EFFECTIVE, pset) == 0) {
    x->chown_privileges = priv_ismember(pset, PRIV_FILE_CHOWN);
    x->owner_privileges = priv_ismember(pset, PRIV_FILE_OWNER);
  }
  priv_freeset(pset);
}

// The conditions are written so that the assertion messages read exactly as
// below; keep the formatter away from their spacing.
// clang-format off
bool valid_options(struct cp_options const *co) {
  CONTRACT_ASSERT(co != NULL);
  CONTRACT_ASSERT(VALID_BACKUP_TYPE (co->backup_type));
  CONTRACT_ASSERT(VALID_SPARSE_MODE (co->sparse_mode));
  CONTRACT_ASSERT(VALID_REFLINK_MODE (co->reflink_mode));
  CONTRACT_ASSERT(!(co->hard_link && co->symbolic_link));
  CONTRACT_ASSERT(! (co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO));
  return true;
}
// clang-format on

bool copy(char const *src_name, char const *dst_name, bool nonexistent_dst,
          struct cp_options const *options, bool *copy_into_self, bool *rename_succeeded) {
  // clang-format off
  CONTRACT_ASSERT(valid_options (options));
  // clang-format on
  struct pinned_name dst;
  pin_name(&dst, dst_name);
  bool ok = copy_internal(src_name, &dst, nonexistent_dst, options, true, copy_into_self,
                          rename_succeeded, nullptr);
  unpin_name(&dst);
  return ok;
}

bool copy_placed(char const *src_name, struct pinned_name const *dst,
                 struct cp_options const *options, struct placed_copy *copy) {
  // clang-format off
  CONTRACT_ASSERT(valid_options (options));
  // clang-format on
  placed_copy_init(copy);
  bool copy_into_self;
  return copy_internal(src_name, dst, false, options, true, &copy_into_self, nullptr, copy);
}

bool link_placed(char const *src_name, char const *link_target, struct pinned_name const *dst,
                 struct cp_options const *options, struct placed_copy *copy) {
  // clang-format off
  CONTRACT_ASSERT(valid_options (options));
  // clang-format on
  placed_copy_init(copy);
  bool copy_into_self;
  return copy_internal(src_name, dst, false, options, true, &copy_into_self, nullptr, copy,
                       link_target);
}

void dest_info_init(struct cp_options *x) {
  x->dest_info = hash_initialize(61, &default_tuning, triple_hash, triple_compare, triple_free);
}

void src_info_init(struct cp_options *x) {
  x->src_info =
      hash_initialize(61, &default_tuning, triple_hash_no_name, triple_compare, triple_free);
}
