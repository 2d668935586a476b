// The regular-file copy: opening the source, planning the transfer, creating the new file, and
// its times and first mode.
#include "copy-reg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>

#include "backupfile.h"
#include "buffer-lcm.h"
#include "copy-data.h"
#include "copy.h"
#include "error.h"
#include "i18n.h"
#include "open-safer.h"
#include "pinned-name.h"
#include "publish.h"
#include "quotearg.h"
#include "safe-read.h"
#include "same.h"
#include "set-acl.h"
#include "transfer.h"
#include "utimens.h"
#include "xmalloc.h"

namespace {

// Unit of st_blocks.
constexpr off_t ST_NBLOCKSIZE = 512;

// Close the source. Returns false after a diagnostic.
bool close_source(source_reader *src, char const *src_name) {
  int desc = src->desc;
  src->desc = -1;
  if (close(desc) < 0) {
    error(0, errno, _("failed to close %s"), quote(src_name));
    return false;
  }
  return true;
}

// The transfer buffer for regular files at least this large.
constexpr size_t large_file_buffer = 256 * 1024;

// The first read of a source that is to be cloned: enough to prove it
// readable before anything at the destination changes.
constexpr size_t readability_read = 4096;

// True when the file with status ST holds data in less than a quarter of
// its length.
bool is_mostly_holes(struct stat const *st) {
  return is_probably_sparse(st) && static_cast<int64_t>(st->st_blocks) <
                                       static_cast<int64_t>(st->st_size) / (4 * ST_NBLOCKSIZE);
}

// Size the transfer buffer for SRC (its status read through the descriptor)
// and decide whether all-zero blocks become holes. The copy is always a new
// regular file on the destination's file system; its block size is not known
// before the file exists, so the source's stands in for it.
void plan_transfer(source_reader *src, struct cp_options const *x) {
  size_t const word_size = sizeof(uintptr_t);
  size_t const buf_alignment = std::lcm(static_cast<size_t>(sysconf(_SC_PAGESIZE)), word_size);
  size_t const buf_alignment_slop = buf_alignment + word_size - 1;
  size_t const blcm_max = static_cast<size_t>(SSIZE_MAX) - buf_alignment_slop;
  size_t buf_size = io_blksize(&src->sb);

  bool sparse_src = is_probably_sparse(&src->sb);
  src->looks_sparse = sparse_src;
  src->make_holes =
      x->sparse_mode == SPARSE_ALWAYS || (x->sparse_mode == SPARSE_AUTO && sparse_src);

  // Holes are judged per block read, so a sparse copy keeps the plain
  // block size.
  if (!src->make_holes) {
    size_t blcm = buffer_lcm(io_blksize(&src->sb), buf_size, blcm_max);

    // A regular file that has not grown is read in one read plus the read
    // that reports its end; a large one in reads of up to 256 KiB, which
    // cost far fewer system calls than the minimum size.
    if (S_ISREG(src->sb.st_mode)) {
      buf_size = src->sb.st_size < static_cast<off_t>(large_file_buffer)
                     ? static_cast<size_t>(src->sb.st_size) + 1
                     : large_file_buffer;
    }

    buf_size += blcm - 1;
    buf_size -= buf_size % blcm;
    if (buf_size == 0 || blcm_max < buf_size) {
      buf_size = blcm;
    }
  }

  src->buf_alloc.reset(static_cast<char *>(xmalloc(buf_size + buf_alignment_slop)));
  uintptr_t start = reinterpret_cast<uintptr_t>(src->buf_alloc.get());
  src->buf = src->buf_alloc.get() + ((buf_alignment - start % buf_alignment) % buf_alignment);
  src->buf_size = buf_size;

  // A clone costs the same at every size, so it wins from the size where
  // copying the data costs more, which depends on the file system. A source
  // that is mostly holes goes by its few data segments instead: a clone of
  // all of its length costs far more than they do. Where the clone wins, the
  // first read only proves the source readable, and reads at most 4 KiB.
  src->first_read = buf_size;
  src->clone_wins = false;
  src->clone_if_more = false;
  if (S_ISREG(src->sb.st_mode) && !is_mostly_holes(&src->sb)) {
    off_t const threshold = clone_threshold(src->desc, src->sb.st_dev);
    if (threshold < clone_default_threshold) {
      src->clone_wins = threshold <= src->sb.st_size;
      if (src->clone_wins) {
        src->first_read = std::min(buf_size, readability_read);
      }
    } else {
      src->clone_if_more = true;
    }
  }
}

// Fill the freshly created DEST_DESC from SRC and give it its times and
// mode. PLACED->sb is its status as created where that was read (else only
// its type and mode, st_dev 0); CREATED_MODE is its mode as created, or
// (mode_t) -1 when that is not known; MAY_HAVE_LIST false says it inherited
// no access list. With X->digest_data the digest of the data goes to
// PLACED->digest, and PLACED->digested says it is there. Returns false after
// a diagnostic.
bool fill_destination(source_reader *src, int dest_desc, struct placed_copy *placed,
                      mode_t created_mode, bool may_have_list, char const *src_name,
                      char const *dst_name, struct cp_options const *x, struct stat const *src_sb) {
  struct stat const *dest_sb = &placed->sb;
  bool return_val = true;

  // The destination was just created exclusively, so it is an empty regular
  // file that can take holes and shared blocks. Sharing changes nothing but
  // the time and space the copy takes, so the record's reflink_mode, which
  // the front end leaves at REFLINK_NEVER, does not hold it back.
  placed->digested = x->digest_data && x->data_copy_required;
  if (x->data_copy_required && !copy_data(src, dest_desc, dest_sb->st_dev, src_name, dst_name,
                                          placed->digested ? placed->digest : nullptr)) {
    placed->digested = false;
    return false;
  }

  if (x->preserve_timestamps) {
    struct timespec const timespec[2] = {src_sb->st_atim, src_sb->st_mtim};
    if (fdutimens(dest_desc, nullptr, timespec) != 0) {
      error(0, errno, _("preserving times for %s"), quote(dst_name));
      if (x->require_preserve) {
        return_val = false;
      }
    }
  }

  // The mode is set on the open descriptor, so the name is not resolved again.
  // The file was just created without set-ID or sticky bits; the list is
  // written only to drop access entries it inherited, and the mode changed
  // only when the creation left it short of the mode.
  if (x->set_mode &&
      set_acl_created(dst_name, dest_desc, x->mode, created_mode, may_have_list) != 0) {
    return_val = false;
  }

  return return_val;
}

// Create the destination DST exclusively under its own name with permission
// bits MODE: whatever appeared under the name since the old file was removed
// or backed up is never opened or written through. Returns the descriptor,
// or -1 after a diagnostic.
int create_under_name(struct pinned_name const *dst, mode_t mode) {
  int dest_desc = create_new_under_name(dst, mode);
  if (dest_desc < 0) {
    int open_errno = errno;
    struct stat dangling_link_sb;
    if (open_errno == EEXIST && pinned_stat(dst, &dangling_link_sb, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(dangling_link_sb.st_mode)) {
      error(0, 0, _("not writing through dangling symlink %s"), quote(dst->name));
    } else {
      size_t dst_len = strlen(dst->name);
      if (open_errno == EISDIR && dst_len != 0 && dst->name[dst_len - 1] == '/') {
        open_errno = ENOTDIR;
      }
      error(0, open_errno, _("cannot create regular file %s"), quote(dst->name));
    }
  }
  return dest_desc;
}

}  // namespace

bool open_source(char const *src_name, struct stat const *src_sb, struct cp_options const *x,
                 source_reader *src) {
  src->desc = open_safer(src_name, O_RDONLY | O_CLOEXEC);
  if (src->desc < 0) {
    error(0, errno, _("cannot open %s for reading"), quote(src_name));
    return false;
  }
  if (fstat(src->desc, &src->sb) != 0) {
    error(0, errno, _("cannot fstat %s"), quote(src_name));
    return false;
  }
  if (!same_inode(*src_sb, src->sb)) {
    // The caller's checks were made on another file than the one opened.
    error(0, 0, _("skipping file %s, as it was replaced while being copied"), quote(src_name));
    return false;
  }
  return read_first_block(src_name, x, src);
}

bool open_source_first(char const *src_name, source_reader *src) {
  src->desc = open_safer(src_name, O_RDONLY | O_CLOEXEC);
  if (src->desc < 0) {
    return false;
  }
  if (fstat(src->desc, &src->sb) != 0) {
    int fstat_errno = errno;
    close(src->desc);
    src->desc = -1;
    errno = fstat_errno;
    return false;
  }
  return true;
}

bool read_first_block(char const *src_name, struct cp_options const *x, source_reader *src,
                      int *read_errno) {
  plan_transfer(src, x);
  if (!read_errno) {
    src->first_n_read = read_block(src->desc, src->buf, src->first_read, src_name);
    return 0 <= src->first_n_read;
  }
  src->first_n_read = safe_read(src->desc, src->buf, src->first_read);
  *read_errno = src->first_n_read < 0 ? errno : 0;
  return 0 <= src->first_n_read;
}

int create_new_under_name(struct pinned_name const *dst, mode_t mode) {
  if (dst->dir_fd < 0) {
    errno = dst->dir_errno;
    return -1;
  }
  return openat_safer(dst->dir_fd, dst->base, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

bool copy_reg(char const *src_name, struct pinned_name const *dst, struct cp_options const *x,
              mode_t dst_mode, mode_t omitted_permissions, bool *new_dst, struct stat const *src_sb,
              source_reader *src, struct placed_copy *placed) {
  char const *dst_name = dst->name;
  mode_t const create_mode = dst_mode & ~omitted_permissions;
  int dest_desc = placed->pending     ? create_pending_copy(dst, x, create_mode, placed)
                  : 0 <= placed->desc ? std::exchange(placed->desc, -1)
                                      : create_under_name(dst, create_mode);
  bool const made = 0 <= dest_desc;
  bool return_val = made;
  if (return_val) {
    *new_dst = true;
    // A copy made in the destination's directory, under its name or a
    // hidden one, has no access list beyond its mode where that directory
    // hands none on; one in a private directory of its own is looked at
    // itself.
    bool const in_private_dir = placed->pending && placed->temp_dir_fd != dst->dir_fd;
    bool const may_have_list = in_private_dir || !x->set_mode || pinned_dir_may_pass_on_acl(dst);
    // The new file's identity records it as made by this run (for a later
    // operand of the same name), tells it from another file when a backup
    // is put back, and checks a pending copy that is exchanged with the old
    // file or handed to the strip program. Where none of these can come, its
    // status is not read back: it is a new regular file, whose mode the
    // creation decided. An atomic copy onto a free name is published by a
    // rename that never replaces anything, and nothing but this run's own
    // exchanges puts a file under its hidden name.
    bool const pending_checked =
        placed->pending && (!placed->atomic || placed->dst_existed || 0 <= placed->private_dir_fd);
    bool const identity_needed =
        pending_checked || x->dest_info != nullptr || x->backup_type != no_backups;
    mode_t created_mode = static_cast<mode_t>(-1);
    if (identity_needed) {
      if (fstat(dest_desc, &placed->sb) != 0) {
        error(0, errno, _("cannot fstat %s"), quote(dst_name));
        return_val = false;
      }
      created_mode = placed->sb.st_mode;
    } else {
      memset(&placed->sb, 0, sizeof placed->sb);
      placed->sb.st_mode = S_IFREG | create_mode;
      // Without a creation mask or an inherited list, the mode asked for is the mode.
      if (x->creation_mask_zero && !may_have_list) {
        created_mode = placed->sb.st_mode;
      }
    }
    if (return_val) {
      if (!placed->pending && x->backup_type != no_backups) {
        // A later numbered backup in this directory must count this name.
        note_backup_name_at(dst->dir_fd, dst->base);
      }
      return_val = fill_destination(src, dest_desc, placed, created_mode, may_have_list, src_name,
                                    dst_name, x, src_sb);
    }
  }

  if (!close_source(src, src_name)) {
    return_val = false;
  }
  if (0 <= dest_desc && !return_val) {
    close(dest_desc);
    dest_desc = -1;
  }
  if (dest_desc < 0 && !(made && 0 <= placed->private_dir_fd && !placed->atomic)) {
    // A failed copy that is not under its name yet leaves nothing behind;
    // one made for the strip program is left to the caller, which treats it
    // as a copy made under the name.
    discard_copy(placed);
  } else if (0 <= dest_desc) {
    placed->desc = dest_desc;
  }
  return return_val;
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
