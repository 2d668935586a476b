// The placing drivers: a source onto a name, into a directory, after its leading directories (-D),
// and -d's directories.
#include "place.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "basename.h"
#include "compare.h"
#include "copy.h"
#include "dirname.h"
#include "error.h"
#include "filenamecat.h"
#include "finish.h"
#include "flush.h"
#include "i18n.h"
#include "link-target.h"
#include "manifest.h"
#include "metalog.h"
#include "mkancesdirs.h"
#include "mkdir-p.h"
#include "open-safer.h"
#include "pinned-name.h"
#include "prog-fprintf.h"
#include "quotearg.h"
#include "savewd.h"
#include "settings.h"

namespace {

// Ancestors created by -d and -D get exactly this mode and the caller's ids.
mode_t const DEFAULT_MODE = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;

// Put FROM's content under DST (or find that it is there already, with -C,
// which sets *UNCHANGED). On success *COPY holds the file for DST, open, for
// the finishing steps; with --atomic or -s the new file is not under DST's
// name until it is published.
bool copy_file(char const *from, pinned_name *dst, cp_options const *x, placed_copy *copy,
               bool *unchanged) {
  *unchanged = false;
  if (copy_only_if_needed) {
    placed_copy_init(copy);
    if (!need_copy(from, dst, x, &copy->desc)) {
      *unchanged = true;
      return true;
    }
  }
  return copy_placed(from, dst, x, copy);
}

// Make DST a link to FROM (--link), published like a copy: none of the
// finishing steps apply, since a symbolic link has no mode or times of its
// own to give and a hard link's are FROM's. The flush and the metalog line
// are a copy's.
bool place_link(char const *from, pinned_name *dst, cp_options const *x) {
  char const *to = dst->name;
  std::string relative;
  if (link_mode == LINK_RELATIVE && !relative_link_target(from, dst, &relative))
    return false;
  char const *target = link_mode == LINK_RELATIVE ? relative.c_str() : from;
  placed_copy link;
  if (!link_placed(from, target, dst, x, &link))
    return false;
  metalog_entry entry;
  bool ok = true;
  if (link_mode == LINK_HARD) {
    ok = sync_placed_file(link.desc, to) && read_placed_file(to, link.desc, nullptr, &entry);
  } else {
    read_placed_link(to, target, &link.sb, &entry);
  }
  if (0 <= link.desc)
    close(link.desc);
  if (ok)
    ok = publish_copy(dst, &link, x);
  else
    discard_copy(&link);
  ok = ok && sync_placed_name(dst);
  return ok && log_placed_file(dst, &entry);
}

// Place FROM under the pinned destination DST: copy, finish, close,
// publish, record.
bool place_pinned(char const *from, pinned_name *dst, cp_options const *x) {
  char const *to = dst->name;
  // The destination's directory is pinned: where it really is is known now,
  // before anything there changes. A directory that could not be pinned is
  // reported by the copy.
  if (0 <= dst->dir_fd && !entry_inside_destdir(dst->dir_fd, dst->base, to, false, dst->serial))
    return false;
  if (link_mode != LINK_NONE)
    return place_link(from, dst, x);
  struct stat from_sb;
  if (x->preserve_timestamps && stat(from, &from_sb) != 0) {
    error(0, errno, _("cannot stat %s"), quote(from));
    return false;
  }
  placed_copy copy;
  bool unchanged;
  if (!copy_file(from, dst, x, &copy, &unchanged))
    return false;
  bool stripped = !strip_files || strip_placed_file(dst, &copy, x);
  bool ok = stripped;

  // A regular file's copy already has the source's times, unless the strip
  // program has just rewritten it.
  ok = ok && (!(x->preserve_timestamps && (strip_files || !S_ISREG(from_sb.st_mode))) ||
              change_timestamps(&from_sb, copy.desc, to));
  // A destination -C left alone already has its owner, group and mode.
  ok = ok && (unchanged || change_attributes(copy.desc, to));
  // The data is on disk before the new file takes the name.
  ok = ok && sync_placed_file(copy.desc, to);
  metalog_entry entry;
  // The digest the copy computed is of its data as copied; the strip
  // program has rewritten it since.
  bool const digested = !unchanged && copy.digested && !strip_files;
  ok = ok && read_placed_file(to, copy.desc, digested ? copy.digest : nullptr, &entry);
  // Whatever can fail on the copy, its close included, comes before it takes
  // the name, so a copy that takes it is complete.
  if (0 <= copy.desc && close(copy.desc) != 0 && ok) {
    error(0, errno, _("failed to close %s"), quote(to));
    ok = false;
  }
  if (ok) {
    ok = publish_copy(dst, &copy, x);
  } else if (stripped && copy.pending && !copy.atomic) {
    // Without -s the copy has its name from the start, and a step that fails
    // after the data leaves it there, finished as far as it got: a stripped
    // copy is left just the same.
    publish_copy(dst, &copy, x);
  } else {
    discard_copy(&copy);
  }
  ok = ok && sync_placed_name(dst);
  return ok && log_placed_file(dst, &entry);
}

void announce_mkdir(char const *dir, void *options) {
  cp_options const *x = static_cast<cp_options const *>(options);
  if (x->verbose)
    prog_fprintf(stdout, _("creating directory %s"), quote(dir));
}

// Set when flushing or recording a directory that this operand made fails:
// the operand fails, though the directory exists.
bool directory_step_failed;

// Set when an ancestor was refused for lying outside --destdir: the walk
// stops with that message alone.
bool ancestor_refused;

// Set when the -d operand's own directory was made, not found.
bool final_directory_made;

void announce_final_mkdir(char const *dir, void *options) {
  final_directory_made = true;
  announce_mkdir(dir, options);
}

// With --sync and --metalog, flush and record the directory NAME, relative to
// the working directory where the walk stands, now that it has its final
// owner and mode; DIR is the operand as far as that directory, for messages
// and the metalog. MADE says this process has just made it (its entry in its
// parent is flushed then), FINAL that it is the -d operand itself (which
// takes -o and -g in the metalog). The process that made a directory, or
// finished it, is the one that does this, so that nothing is done twice when
// a child process does the directory work. Returns false after a diagnostic.
bool finish_directory(char const *dir, char const *name, bool made, bool final) {
  bool ok = true;
  if (sync_files) {
    if (final && flush_directory(AT_FDCWD, name) != 0) {
      error(0, errno, _("error syncing %s"), quote(dir));
      ok = false;
    } else if (made && flush_new_directory(AT_FDCWD, name) != 0) {
      char *parent_name = dir_name(dir);
      error(0, errno, _("error syncing %s"), quote(parent_name));
      free(parent_name);
      ok = false;
    }
  }
  return log_placed_directory(AT_FDCWD, name, dir, final) && ok;
}

int make_ancestor(char const *dir, char const *component, void *options) {
  // The walk stands in the ancestor's parent, by its real location: an
  // ancestor that would be made outside the staging directory is not made.
  // The staging directory's own ancestors may be, on the way to it. One
  // that exists already (the mkdir below changes nothing then) is judged by
  // where the walk leads, at the next ancestor or the destination itself.
  // Without a staging directory to keep to, nothing is asked.
  struct stat st;
  if (destdir != nullptr && 0 <= metalog_fd &&
      fstatat(AT_FDCWD, component, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
      !entry_inside_destdir(AT_FDCWD, component, dir, true, 0)) {
    ancestor_refused = true;
    errno = EPERM;
    return -1;
  }
  int r = mkdir(component, DEFAULT_MODE);
  if (r == 0) {
    announce_mkdir(dir, options);
    // An ancestor has its final mode and owner as it is made.
    if (!finish_directory(dir, component, true, false))
      directory_step_failed = true;
  }
  return r;
}

// Make DIR's missing ancestors (every component but the last) as -D does,
// from the starting directory, and come back to it; SAVE says the working
// directory must be regained afterwards. DIR is written to during the walk.
// *WALK_END_FD gets the directory the walk ended in (DIR's last ancestor),
// opened before the starting directory is regained, or -1 where a child
// process made the directories. Returns false after a diagnostic.
bool make_leading_directories(char *dir, bool save, cp_options *x, int *walk_end_fd) {
  *walk_end_fd = -1;
  int status = EXIT_SUCCESS;
  directory_step_failed = false;
  ancestor_refused = false;
  struct savewd wd;
  savewd_init(&wd);
  if (!save)
    savewd_finish(&wd);

  ptrdiff_t walked = mkancesdirs(dir, &wd, make_ancestor, x);
  if (walked == -1) {
    if (!ancestor_refused)
      error(0, errno, _("cannot create directory %s"), dir);
    status = EXIT_FAILURE;
  }
  if (directory_step_failed)
    status = EXIT_FAILURE;
  // Where the walk ended is what the names below it mean: looked up again by
  // the whole name, a link swapped in meanwhile would lead elsewhere, and a
  // name longer than the system's limit could not be looked up at all.
  if (0 <= walked && status == EXIT_SUCCESS) {
    *walk_end_fd = openat_safer(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*walk_end_fd < 0) {
      error(0, errno, _("cannot create directory %s"), dir);
      status = EXIT_FAILURE;
    }
  }

  if (save) {
    // Where a child made the directories, it ends here with their status.
    int restore_result = savewd_restore(&wd, status);
    int restore_errno = errno;
    savewd_finish(&wd);
    if (EXIT_SUCCESS < restore_result || (restore_result < 0 && status == EXIT_SUCCESS)) {
      if (restore_result < 0)
        error(0, restore_errno, _("cannot create directory %s"), dir);
      if (0 <= *walk_end_fd)
        close(*walk_end_fd);
      *walk_end_fd = -1;
      return false;
    }
  }
  return status == EXIT_SUCCESS;
}

// The directory the directory forms place into, and the operand it was
// opened for.
pinned_name target;
char const *target_name;

// Pin the target directory DIR to DIR_FD, which it takes over.
void pin_target_directory_at(char const *dir, int dir_fd) {
  unpin_name(&target);
  pin_name_at(&target, dir_fd, dir);
  target.name = target.base = nullptr;
  target_name = dir;
}

}  // namespace

bool tarvel_file_in_file(char const *from, char const *to, cp_options const *x) {
  // The destination's directory is opened once, here: every later step for
  // this file is relative to it, so that a directory swapped on the path
  // meanwhile changes nothing that is done. A directory that cannot be
  // opened is reported by the step that first needs it.
  pinned_name dst;
  pin_name(&dst, to);
  bool ok = place_pinned(from, &dst, x);
  unpin_name(&dst);
  return ok;
}

bool tarvel_file_in_dir(char const *from, char const *to_dir, cp_options const *x) {
  // Every source goes into the one target directory, which is opened itself
  // at the first (unless -D's walk has just opened it) and pinned for all of
  // them: never through a joined name, whose directory part is the target's
  // parent when a source's last component is empty (as "/" has).
  char const *from_base = last_component(from);
  char *to = file_name_concat(to_dir, from_base, nullptr);
  if (target_name != to_dir) {
    unpin_name(&target);
    pin_directory(&target, to_dir);
    target_name = to_dir;
  }
  // The pin itself holds what is read of the directory, for all the sources.
  target.name = to;
  target.base = *from_base != '\0' ? from_base : ".";
  bool ok = place_pinned(from, &target, x);
  target.name = target.base = nullptr;
  free(to);
  return ok;
}

int process_dir(char *dir, struct savewd *wd, void *options) {
  directory_step_failed = false;
  final_directory_made = false;
  // Where the directory really is (through any link on its way, or that it
  // is) is known before anything is made or adjusted.
  if (!directory_inside_destdir(dir))
    return EXIT_FAILURE;
  // Most directories have all their ancestors already: one call makes them.
  int made = make_dir_directly(dir, wd, options, dir_mode, announce_final_mkdir, dir_mode_bits,
                               applied_owner_id, applied_group_id);
  bool ok = made != 0
                ? made == 1
                : make_dir_parents(dir, wd, make_ancestor, options, dir_mode, announce_final_mkdir,
                                   dir_mode_bits, applied_owner_id, applied_group_id, false);
  // A child process does the work, and finishes what it makes.
  if (savewd_delegating(wd))
    return EXIT_SUCCESS;
  // The directory, made or found, has its owner and mode now. The walk ends
  // in its parent; the one-call way does not move.
  if (ok && (sync_files || metalog_fd >= 0)) {
    char const *name = made == 1 ? dir : last_component(dir);
    ok = finish_directory(dir, name, final_directory_made, true);
  }
  return ok && !directory_step_failed ? EXIT_SUCCESS : EXIT_FAILURE;
}

bool tarvel_file_in_file_parents(char const *from, char *to, cp_options *x) {
  // The strip program is looked up from the starting directory too, so with
  // -s it must be regained even when both names are absolute.
  bool save_working_directory = !(from[0] == '/' && to[0] == '/') || strip_files;
  int walk_end_fd;
  if (!make_leading_directories(to, save_working_directory, x, &walk_end_fd))
    return false;
  // Where a child made the directories, this process never walked them.
  if (walk_end_fd < 0)
    return tarvel_file_in_file(from, to, x);
  pinned_name dst;
  pin_name_at(&dst, walk_end_fd, to);
  bool ok = place_pinned(from, &dst, x);
  unpin_name(&dst);
  return ok;
}

bool make_target_directory(char const *dir, int n_files, char **file, cp_options *x) {
  // Every component of DIR is an ancestor of DIR/.
  std::string walked = std::string(dir) + "/.";
  bool all_absolute = dir[0] == '/';
  for (int i = 0; i < n_files; i++)
    all_absolute &= file[i][0] == '/';
  int walk_end_fd;
  if (!make_leading_directories(walked.data(), !all_absolute || strip_files, x, &walk_end_fd))
    return false;
  // The walk ended in DIR itself, which the sources go into.
  if (0 <= walk_end_fd)
    pin_target_directory_at(dir, walk_end_fd);
  return true;
}
