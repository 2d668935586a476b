#include "copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>

#include "backupfile.h"
#include "basename.h"
#include "buffer-lcm.h"
#include "contract.h"
#include "cp-hash.h"
#include "error.h"
#include "file-set.h"
#include "full-write.h"
#include "hash-triple.h"
#include "i18n.h"
#include "modechange.h"
#include "open-safer.h"
#include "priv-set.h"
#include "progname.h"
#include "quotearg.h"
#include "same.h"
#include "set-acl.h"
#include "utimens.h"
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

// Unit of st_blocks.
constexpr off_t ST_NBLOCKSIZE = 512;

bool same_inode(struct stat const &a, struct stat const &b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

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

struct free_deleter {
  void operator()(void *p) const { free(p); }
};

// BUF holds LENGTH bytes of data followed by a nonzero sentinel byte, starts on
// a word boundary and is followed by enough slop for one more word. The word
// scan stops at the latest at the word holding the sentinel.
bool is_nul(void const *buf, size_t length) {
  unsigned char const *bytes = static_cast<unsigned char const *>(buf);
  size_t i = 0;
  for (;; i += sizeof(uintptr_t)) {
    uintptr_t word;
    memcpy(&word, bytes + i, sizeof word);
    if (word != 0) {
      break;
    }
  }
  while (bytes[i] == 0) {
    i++;
  }
  return length <= i;
}

// Copy up to MAX_N_READ bytes from SRC_FD to DEST_FD through BUF (BUF_SIZE bytes
// of room plus the sentinel slop). With MAKE_HOLES an all-zero block read is
// skipped over in the destination instead of written. Sets *TOTAL_N_READ and
// whether the last block became a hole. Returns false after a diagnostic.
bool sparse_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, bool make_holes,
                 char const *src_name, char const *dst_name, uintmax_t max_n_read,
                 off_t *total_n_read, bool *last_write_made_hole) {
  *last_write_made_hole = false;
  *total_n_read = 0;

  while (max_n_read != 0) {
    size_t n_wanted = max_n_read < buf_size ? static_cast<size_t>(max_n_read) : buf_size;
    ssize_t n_read = read(src_fd, buf, n_wanted);
    if (n_read < 0) {
      if (errno == EINTR) {
        continue;
      }
      error(0, errno, _("error reading %s"), quote(src_name));
      return false;
    }
    if (n_read == 0) {
      break;
    }
    max_n_read -= n_read;
    *total_n_read += n_read;

    bool make_hole = false;
    if (make_holes) {
      buf[n_read] = 1;
      make_hole = is_nul(buf, n_read);
    }

    if (make_hole) {
      if (lseek(dest_fd, n_read, SEEK_CUR) < 0) {
        error(0, errno, _("cannot lseek %s"), quote(dst_name));
        return false;
      }
    } else if (full_write(dest_fd, buf, n_read) != static_cast<size_t>(n_read)) {
      error(0, errno, _("error writing %s"), quote(dst_name));
      return false;
    }

    *last_write_made_hole = make_hole;
  }
  return true;
}

// Fill the freshly created DEST_DESC from SOURCE_DESC and give it its times and
// mode. Returns false after a diagnostic.
bool fill_destination(int source_desc, int dest_desc, char const *src_name, char const *dst_name,
                      struct cp_options const *x, struct stat const *src_open_sb,
                      struct stat const *src_sb) {
  struct stat sb;
  if (fstat(dest_desc, &sb) != 0) {
    error(0, errno, _("cannot fstat %s"), quote(dst_name));
    return false;
  }

  bool return_val = true;

  // Cloning is never attempted: the data is always copied.
  if (x->data_copy_required) {
    size_t const word_size = sizeof(uintptr_t);
    size_t const buf_alignment = std::lcm(static_cast<size_t>(sysconf(_SC_PAGESIZE)), word_size);
    size_t const buf_alignment_slop = buf_alignment + word_size - 1;
    size_t const blcm_max = static_cast<size_t>(SSIZE_MAX) - buf_alignment_slop;
    size_t buf_size = io_blksize(&sb);

    posix_fadvise(source_desc, 0, 0, POSIX_FADV_SEQUENTIAL);

    bool make_holes = false;
    if (S_ISREG(sb.st_mode)) {
      if (x->sparse_mode == SPARSE_ALWAYS) {
        make_holes = true;
      }
      bool sparse_src = is_probably_sparse(src_open_sb);
      if (x->sparse_mode == SPARSE_AUTO && sparse_src) {
        make_holes = true;
      }
    }

    // Holes are judged per block read, so a sparse copy keeps the
    // destination's own block size.
    if (!make_holes) {
      size_t blcm = buffer_lcm(io_blksize(src_open_sb), buf_size, blcm_max);

      // A regular file that has not grown is then read in one read plus the
      // read that reports its end.
      if (S_ISREG(src_open_sb->st_mode) && src_open_sb->st_size < static_cast<off_t>(buf_size)) {
        buf_size = src_open_sb->st_size + 1;
      }

      buf_size += blcm - 1;
      buf_size -= buf_size % blcm;
      if (buf_size == 0 || blcm_max < buf_size) {
        buf_size = blcm;
      }
    }

    std::unique_ptr<char, free_deleter> buf_alloc(
        static_cast<char *>(xmalloc(buf_size + buf_alignment_slop)));
    uintptr_t start = reinterpret_cast<uintptr_t>(buf_alloc.get());
    char *buf = buf_alloc.get() + ((buf_alignment - start % buf_alignment) % buf_alignment);

    off_t n_read;
    bool wrote_hole_at_eof;
    if (!sparse_copy(source_desc, dest_desc, buf, buf_size, make_holes, src_name, dst_name,
                     UINTMAX_MAX, &n_read, &wrote_hole_at_eof)) {
      return false;
    }
    // Skipping the last block left the file short of it.
    if (wrote_hole_at_eof && ftruncate(dest_desc, n_read) < 0) {
      error(0, errno, _("failed to extend %s"), quote(dst_name));
      return false;
    }
  }

  if (x->preserve_timestamps) {
    struct timespec const timespec[2] = {src_sb->st_atim, src_sb->st_mtim};
    if (fdutimens(dest_desc, dst_name, timespec) != 0) {
      error(0, errno, _("preserving times for %s"), quote(dst_name));
      if (x->require_preserve) {
        return_val = false;
      }
    }
  }

  // The mode is set on the open descriptor, so the name is not resolved again;
  // set_acl also drops any access entries the new file inherited.
  if (x->set_mode && set_acl(dst_name, dest_desc, x->mode) != 0) {
    return_val = false;
  }

  return return_val;
}

// Create DST_NAME as a new regular file with permission bits DST_MODE less
// OMITTED_PERMISSIONS and copy SRC_NAME's data into it. SRC_SB is the source's
// status as the caller examined it. The destination is created exclusively:
// whatever appeared under its name since the caller removed or backed up the
// old file is never opened or written through. Returns false after a
// diagnostic; a destination that was created stays in place.
bool copy_reg(char const *src_name, char const *dst_name, struct cp_options const *x,
              mode_t dst_mode, mode_t omitted_permissions, bool *new_dst,
              struct stat const *src_sb) {
  int source_desc = open_safer(src_name, O_RDONLY);
  if (source_desc < 0) {
    error(0, errno, _("cannot open %s for reading"), quote(src_name));
    return false;
  }

  bool return_val = true;
  struct stat src_open_sb;
  if (fstat(source_desc, &src_open_sb) != 0) {
    error(0, errno, _("cannot fstat %s"), quote(src_name));
    return_val = false;
  } else if (!same_inode(*src_sb, src_open_sb)) {
    // The caller's checks were made on another file than the one opened.
    error(0, 0, _("skipping file %s, as it was replaced while being copied"), quote(src_name));
    return_val = false;
  } else {
    int dest_desc =
        open_safer(dst_name, O_WRONLY | O_CREAT | O_EXCL, dst_mode & ~omitted_permissions);
    if (dest_desc < 0) {
      int open_errno = errno;
      struct stat dangling_link_sb;
      if (open_errno == EEXIST && lstat(dst_name, &dangling_link_sb) == 0 &&
          S_ISLNK(dangling_link_sb.st_mode)) {
        error(0, 0, _("not writing through dangling symlink %s"), quote(dst_name));
      } else {
        size_t dst_len = strlen(dst_name);
        if (open_errno == EISDIR && dst_len != 0 && dst_name[dst_len - 1] == '/') {
          open_errno = ENOTDIR;
        }
        error(0, open_errno, _("cannot create regular file %s"), quote(dst_name));
      }
      return_val = false;
    } else {
      *new_dst = true;
      return_val =
          fill_destination(source_desc, dest_desc, src_name, dst_name, x, &src_open_sb, src_sb);
      if (close(dest_desc) < 0) {
        error(0, errno, _("failed to close %s"), quote(dst_name));
        return_val = false;
      }
    }
  }

  if (close(source_desc) < 0) {
    error(0, errno, _("failed to close %s"), quote(src_name));
    return_val = false;
  }
  return return_val;
}

// Whether copying SRC_NAME (status SRC_SB, links followed) onto the existing
// DST_NAME (status DST_SB, not followed) may go ahead, for an engine that
// follows source links and removes or backs up the destination first.
// RETURN_NOW and UNLINK_SRC serve the link-making and move modes and stay false.
bool same_file_ok(char const *src_name, struct stat const *src_sb, char const *dst_name,
                  struct stat const *dst_sb, struct cp_options const *x, bool *return_now,
                  bool *unlink_src) {
  *return_now = false;
  *unlink_src = false;

  if (!same_inode(*src_sb, *dst_sb)) {
    return true;
  }

  struct stat src_lsb;
  struct stat dst_lsb;
  if (lstat(src_name, &src_lsb) != 0 || lstat(dst_name, &dst_lsb) != 0) {
    return true;
  }
  if (S_ISLNK(src_lsb.st_mode) && S_ISLNK(dst_lsb.st_mode)) {
    return true;
  }

  if (x->backup_type != no_backups) {
    // Two names of one file: the backup keeps the data and the source survives.
    if (same_inode(src_lsb, dst_lsb)) {
      return !same_name(src_name, dst_name);
    }
    // The source is a link to the destination, which the backup would take away.
    return !(S_ISLNK(src_lsb.st_mode) && !S_ISLNK(dst_lsb.st_mode));
  }

  if (S_ISLNK(dst_lsb.st_mode)) {
    return true;
  }
  // Only the destination's link is removed, so the source keeps its data.
  if (same_inode(src_lsb, dst_lsb) && 1 < dst_lsb.st_nlink && !same_name(src_name, dst_name)) {
    return true;
  }
  if (!S_ISLNK(src_lsb.st_mode) && !S_ISLNK(dst_lsb.st_mode) && !same_inode(src_lsb, dst_lsb)) {
    return true;
  }
  return false;
}

// Print the progress line "SRC -> DST", with the backup's name when there is one.
void emit_verbose(char const *src, char const *dst, char const *backup_dst_name) {
  printf("%s -> %s", quote_n(0, src), quote_n(1, dst));
  if (backup_dst_name) {
    printf(_(" (backup: %s)"), quote(backup_dst_name));
  }
  putchar('\n');
}

// Whether renaming the destination to BACKUP_NAME would take away the source:
// the same spelling, another spelling of the same directory entry, or the
// entry that SRC_NAME (status SRC_SB, links followed) leads to through
// symbolic links. Another hard link of the source may be replaced: the source
// keeps its name and data.
bool backup_would_destroy_source(char const *backup_name, char const *src_name,
                                 struct stat const *src_sb) {
  if (strcmp(backup_name, src_name) == 0 || same_name(backup_name, src_name)) {
    return true;
  }
  struct stat src_lsb;
  if (lstat(src_name, &src_lsb) != 0 || !S_ISLNK(src_lsb.st_mode)) {
    return false;
  }
  std::unique_ptr<char, free_deleter> resolved(realpath(src_name, nullptr));
  if (resolved) {
    return same_name(backup_name, resolved.get());
  }
  // Without the link's resolution, any entry of the source's file counts.
  struct stat backup_sb;
  return lstat(backup_name, &backup_sb) == 0 && same_inode(backup_sb, *src_sb);
}

// Copy one source onto one destination name (see copy()). NEW_DST says the
// destination is known not to exist; COMMAND_LINE_ARG that the source is a
// top-level operand.
bool copy_internal(char const *src_name, char const *dst_name, bool new_dst,
                   struct cp_options const *x, bool command_line_arg, bool *copy_into_self,
                   bool *rename_succeeded) {
  if (x->move_mode && rename_succeeded) {
    *rename_succeeded = false;
  }
  *copy_into_self = false;

  struct stat src_sb;
  int stat_result =
      x->dereference == DEREF_NEVER ? lstat(src_name, &src_sb) : stat(src_name, &src_sb);
  if (stat_result != 0) {
    error(0, errno, _("cannot stat %s"), quote(src_name));
    return false;
  }
  mode_t const src_mode = src_sb.st_mode;

  if (S_ISDIR(src_mode) && !x->recursive) {
    error(0, 0, _("omitting directory %s"), quote(src_name));
    return false;
  }

  if (command_line_arg) {
    if (!S_ISDIR(src_mode) && x->backup_type == no_backups &&
        seen_file(x->src_info, src_name, &src_sb)) {
      error(0, 0, _("warning: source file %s specified more than once"), quote(src_name));
      return true;
    }
    record_file(x->src_info, src_name, &src_sb);
  }

  struct stat dst_sb;
  bool have_dst_lstat = false;
  std::unique_ptr<char, free_deleter> dst_backup;

  if (!new_dst) {
    // Following a destination link is safe only when the copy is written into
    // the existing file; every other way replaces the name itself.
    bool use_stat =
        (S_ISREG(src_mode) || (x->copy_as_regular && !S_ISDIR(src_mode) && !S_ISLNK(src_mode))) &&
        !(x->move_mode || x->symbolic_link || x->hard_link || x->unlink_dest_before_opening ||
          x->backup_type != no_backups);
    if ((use_stat ? stat(dst_name, &dst_sb) : lstat(dst_name, &dst_sb)) != 0) {
      if (errno != ENOENT) {
        error(0, errno, _("cannot stat %s"), quote(dst_name));
        return false;
      }
      new_dst = true;
    } else {
      have_dst_lstat = !use_stat;

      bool return_now;
      bool unlink_src;
      if (!same_file_ok(src_name, &src_sb, dst_name, &dst_sb, x, &return_now, &unlink_src)) {
        error(0, 0, _("%s and %s are the same file"), quote_n(0, src_name), quote_n(1, dst_name));
        return false;
      }
      if (return_now) {
        return true;
      }

      if (!S_ISDIR(dst_sb.st_mode)) {
        if (command_line_arg && x->backup_type != numbered_backups &&
            seen_file(x->dest_info, dst_name, &dst_sb)) {
          error(0, 0, _("will not overwrite just-created %s with %s"), quote_n(0, dst_name),
                quote_n(1, src_name));
          return false;
        }
      }

      if (!S_ISDIR(src_mode) && S_ISDIR(dst_sb.st_mode) &&
          !(x->move_mode && x->backup_type != no_backups)) {
        error(0, 0, _("cannot overwrite directory %s with non-directory"), quote(dst_name));
        return false;
      }

      if (x->backup_type != no_backups && !dot_or_dotdot(last_component(src_name)) &&
          (x->move_mode || !S_ISDIR(dst_sb.st_mode))) {
        std::unique_ptr<char, free_deleter> backup_name(
            find_backup_file_name(dst_name, x->backup_type));
        if (backup_would_destroy_source(backup_name.get(), src_name, &src_sb)) {
          error(0, 0,
                x->move_mode ? _("backing up %s would destroy source;  %s not moved")
                             : _("backing up %s would destroy source;  %s not copied"),
                quote_n(0, dst_name), quote_n(1, src_name));
          return false;
        }
        if (rename(dst_name, backup_name.get()) != 0) {
          if (errno != ENOENT) {
            error(0, errno, _("cannot backup %s"), quote(dst_name));
            return false;
          }
          // The destination vanished meanwhile: nothing to keep.
        } else {
          dst_backup = std::move(backup_name);
        }
        new_dst = true;
      } else if (!S_ISDIR(dst_sb.st_mode) && !x->move_mode &&
                 (x->unlink_dest_before_opening || (x->preserve_links && 1 < dst_sb.st_nlink) ||
                  (x->dereference == DEREF_NEVER && !S_ISREG(src_mode)))) {
        if (unlink(dst_name) != 0 && errno != ENOENT) {
          error(0, errno, _("cannot remove %s"), quote(dst_name));
          return false;
        }
        new_dst = true;
        if (x->verbose) {
          printf(_("removed %s\n"), quote(dst_name));
        }
      }
    }
  }

  // A symbolic link this run created must not be written through by a later
  // operand.
  if (command_line_arg && x->dest_info && !x->move_mode && x->backup_type == no_backups) {
    struct stat now_sb;
    struct stat const *dst_lstat_sb = &dst_sb;
    bool lstat_ok = true;
    if (!have_dst_lstat) {
      dst_lstat_sb = &now_sb;
      lstat_ok = lstat(dst_name, &now_sb) == 0;
    }
    if (lstat_ok && S_ISLNK(dst_lstat_sb->st_mode) &&
        seen_file(x->dest_info, dst_name, dst_lstat_sb)) {
      error(0, 0, _("will not copy %s through just-created symlink %s"), quote_n(0, src_name),
            quote_n(1, dst_name));
      return false;
    }
  }

  if (x->verbose && !S_ISDIR(src_mode)) {
    emit_verbose(src_name, dst_name, dst_backup.get());
  }

  mode_t dst_mode_bits = (x->set_mode ? x->mode : src_mode) & CHMOD_MODE_BITS;
  mode_t omitted_permissions = dst_mode_bits & (x->preserve_ownership ? S_IRWXG | S_IRWXO
                                                : S_ISDIR(src_mode)   ? S_IWGRP | S_IWOTH
                                                                      : 0);
  bool delayed_ok = true;

  if (S_ISREG(src_mode) || (x->copy_as_regular && !S_ISDIR(src_mode) && !S_ISLNK(src_mode))) {
    if (!copy_reg(src_name, dst_name, x, dst_mode_bits & (S_IRWXU | S_IRWXG | S_IRWXO),
                  omitted_permissions, &new_dst, &src_sb)) {
      goto un_backup;
    }
  } else {
    // Directory trees, links and special files are not recreated.
    error(0, 0, _("%s has unknown file type"), quote(src_name));
    goto un_backup;
  }

  if (command_line_arg && x->dest_info) {
    struct stat sb;
    if (lstat(dst_name, &sb) == 0) {
      record_file(x->dest_info, dst_name, &sb);
    }
  }

  return delayed_ok;

un_backup:
  forget_created(src_sb.st_ino, src_sb.st_dev);

  // Put the old destination back over whatever the failed copy left.
  if (dst_backup) {
    if (rename(dst_backup.get(), dst_name) != 0) {
      error(0, errno, _("cannot un-backup %s"), quote(dst_name));
    } else if (x->verbose) {
      printf(_("%s -> %s (unbackup)\n"), quote_n(0, dst_backup.get()), quote_n(1, dst_name));
    }
  }
  return false;
}

}  // namespace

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
  return copy_internal(src_name, dst_name, nonexistent_dst, options, true, copy_into_self,
                       rename_succeeded);
}

void dest_info_init(struct cp_options *x) {
  x->dest_info = hash_initialize(61, &default_tuning, triple_hash, triple_compare, triple_free);
}

void src_info_init(struct cp_options *x) {
  x->src_info =
      hash_initialize(61, &default_tuning, triple_hash_no_name, triple_compare, triple_free);
}

size_t io_blksize(struct stat const *st) {
  size_t const minimum = 65536;
  blksize_t reported = st->st_blksize;
  size_t blksize = (0 < reported && reported <= 536870912) ? static_cast<size_t>(reported) : 512;
  return blksize < minimum ? minimum : blksize;
}

bool is_probably_sparse(struct stat const *st) {
  return S_ISREG(st->st_mode) &&
         static_cast<int64_t>(st->st_blocks) < static_cast<int64_t>(st->st_size) / ST_NBLOCKSIZE;
}
