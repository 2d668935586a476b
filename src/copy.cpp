#include "copy.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
#include "rename-noreplace.h"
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

// The source of one copy, from the moment it is known to be readable until
// its data is in the copy: its descriptor, its status through that
// descriptor, the transfer buffer sized for it and the result of the first
// read, which is made before anything at the destination is touched.
struct source_reader {
  int desc = -1;
  struct stat sb;
  std::unique_ptr<char, free_deleter> buf_alloc;
  char *buf = nullptr;
  size_t buf_size = 0;
  bool make_holes = false;
  ssize_t first_n_read = 0;

  source_reader() = default;
  source_reader(source_reader const &) = delete;
  source_reader &operator=(source_reader const &) = delete;
  // Early returns close the descriptor silently; the normal path closes it
  // through close_source, which reports a failure.
  ~source_reader() {
    if (0 <= desc) {
      close(desc);
    }
  }
};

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
}

// One read into BUF, retried when interrupted. Returns the count or -1 after
// a diagnostic.
ssize_t read_block(int src_fd, char *buf, size_t n_wanted, char const *src_name) {
  for (;;) {
    ssize_t n_read = read(src_fd, buf, n_wanted);
    if (0 <= n_read) {
      return n_read;
    }
    if (errno != EINTR) {
      error(0, errno, _("error reading %s"), quote(src_name));
      return -1;
    }
  }
}

// Open SRC_NAME, check that it is still the file whose status SRC_SB the
// caller examined, and read its first block into SRC. All of this happens
// before the old destination is backed up or removed, so a source that cannot
// be read costs the user nothing. Returns false after a diagnostic.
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

  plan_transfer(src, x);
  src->first_n_read = read_block(src->desc, src->buf, src->buf_size, src_name);
  return 0 <= src->first_n_read;
}

// Write the N_READ bytes in BUF to DEST_FD, or, with MAKE_HOLES and a block
// that is all zero, move past them instead. Sets *MADE_HOLE. Returns false
// after a diagnostic.
bool write_block(int dest_fd, char *buf, size_t n_read, bool make_holes, char const *dst_name,
                 bool *made_hole) {
  *made_hole = false;
  if (make_holes) {
    buf[n_read] = 1;
    *made_hole = is_nul(buf, n_read);
  }
  if (*made_hole) {
    if (lseek(dest_fd, n_read, SEEK_CUR) < 0) {
      error(0, errno, _("cannot lseek %s"), quote(dst_name));
      return false;
    }
  } else if (full_write(dest_fd, buf, n_read) != n_read) {
    error(0, errno, _("error writing %s"), quote(dst_name));
    return false;
  }
  return true;
}

// Let the kernel move the rest of a regular source's data to DEST_FD,
// from both files' current offsets, without passing it through the program.
// Adds what it moved to *TOTAL_N_READ. Returns whether it reached the end of
// the source; when it stops short, for a file system that does not offer it
// or for an error, the read and write loop takes over from where it stopped
// and meets any real error itself, with the message that names its side.
bool send_rest(int src_fd, int dest_fd, off_t *total_n_read) {
  for (;;) {
    ssize_t n_sent = sendfile(dest_fd, src_fd, nullptr, 0x7ffff000);
    if (n_sent == 0) {
      return true;
    }
    if (n_sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    *total_n_read += n_sent;
  }
}

// Copy the rest of SRC's data to DEST_FD: first the block read by
// open_source, then block after block until a read reports the end. With
// SRC->make_holes an all-zero block read is skipped over in the destination
// instead of written; without, the data of a regular source goes from file
// to file inside the kernel where it can. Sets *TOTAL_N_READ and whether the
// last block became a hole. Returns false after a diagnostic.
bool sparse_copy(source_reader *src, int dest_fd, char const *src_name, char const *dst_name,
                 off_t *total_n_read, bool *last_write_made_hole) {
  *last_write_made_hole = false;
  *total_n_read = 0;

  ssize_t n_read = src->first_n_read;
  bool use_sendfile =
      !src->make_holes && S_ISREG(src->sb.st_mode) && static_cast<size_t>(n_read) == src->buf_size;
  while (0 < n_read) {
    *total_n_read += n_read;
    if (!write_block(dest_fd, src->buf, n_read, src->make_holes, dst_name, last_write_made_hole)) {
      return false;
    }
    if (use_sendfile) {
      use_sendfile = false;
      if (send_rest(src->desc, dest_fd, total_n_read)) {
        return true;
      }
    }
    n_read = read_block(src->desc, src->buf, src->buf_size, src_name);
  }
  return n_read == 0;
}

// Fill the freshly created DEST_DESC from SRC and give it its times and
// mode. Returns false after a diagnostic.
bool fill_destination(source_reader *src, int dest_desc, char const *src_name, char const *dst_name,
                      struct cp_options const *x, struct stat const *src_sb) {
  bool return_val = true;

  // Cloning is never attempted: the data is always copied. The destination
  // was just created exclusively, so it is a regular file that can take holes.
  if (x->data_copy_required) {
    off_t n_read;
    bool wrote_hole_at_eof;
    if (!sparse_copy(src, dest_desc, src_name, dst_name, &n_read, &wrote_hole_at_eof)) {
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
    if (fdutimens(dest_desc, nullptr, timespec) != 0) {
      error(0, errno, _("preserving times for %s"), quote(dst_name));
      if (x->require_preserve) {
        return_val = false;
      }
    }
  }

  // The mode is set on the open descriptor, so the name is not resolved again;
  // the list write also drops any access entries the new file inherited. The
  // file was just created without set-ID or sticky bits, so the list write
  // alone gives it a plain mode.
  if (x->set_mode && set_acl_new_file(dst_name, dest_desc, x->mode) != 0) {
    return_val = false;
  }

  return return_val;
}

// Length of the random part of the hidden name of an atomic copy.
constexpr size_t temp_name_random = 12;

// How often a hidden name is drawn again when it is taken.
constexpr int temp_name_attempts = 100;

// A fresh hidden name for an atomic copy of DST_NAME, in its directory:
// ".tarvel-" and random letters and digits. Newly allocated.
char *temp_name_for(char const *dst_name) {
  static char const alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random_bytes[temp_name_random];
  if (getrandom(random_bytes, sizeof random_bytes, GRND_NONBLOCK) !=
      static_cast<ssize_t>(sizeof random_bytes)) {
    // Without the kernel's randomness the exclusive creation still keeps
    // names apart; this only makes collisions rarer.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                    static_cast<uint64_t>(now.tv_sec);
    for (unsigned char &byte : random_bytes) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<unsigned char>(seed >> 56);
    }
  }
  size_t dir_part = static_cast<size_t>(last_component(dst_name) - dst_name);
  static char const prefix[] = ".tarvel-";
  char *name = static_cast<char *>(xmalloc(dir_part + sizeof prefix + temp_name_random));
  memcpy(name, dst_name, dir_part);
  memcpy(name + dir_part, prefix, sizeof prefix - 1);
  char *p = name + dir_part + sizeof prefix - 1;
  for (unsigned char byte : random_bytes) {
    *p++ = alphabet[byte % (sizeof alphabet - 1)];
  }
  *p = '\0';
  return name;
}

// Create the new file of an atomic copy of DST_NAME with permission bits
// MODE in DST_NAME's directory: unnamed where the kernel offers it and
// NEED_NAME is false, else under a fresh hidden name left in *TEMP_NAME.
// Returns the descriptor, or -1 after a diagnostic naming DST_NAME.
int create_temporary(char const *dst_name, bool need_name, mode_t mode, char **temp_name) {
  *temp_name = nullptr;
  if (!need_name) {
    size_t dir_part = static_cast<size_t>(last_component(dst_name) - dst_name);
    char *dir = dir_part == 0 ? xstrdup(".") : static_cast<char *>(xmemdup(dst_name, dir_part + 1));
    dir[dir_part == 0 ? 1 : dir_part] = '\0';
    int fd = open_safer(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    free(dir);
    if (0 <= fd) {
      return fd;
    }
    // A file system without unnamed files, or a failure that the named
    // creation then meets and reports itself.
  }
  for (int attempt = 1;; attempt++) {
    char *name = temp_name_for(dst_name);
    int fd = open_safer(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (0 <= fd) {
      *temp_name = name;
      return fd;
    }
    int open_errno = errno;
    free(name);
    if (open_errno != EEXIST || attempt == temp_name_attempts) {
      error(0, open_errno, _("cannot create regular file %s"), quote(dst_name));
      return -1;
    }
  }
}

// Create DST_NAME as a new regular file with permission bits DST_MODE less
// OMITTED_PERMISSIONS and copy the data of the source open in SRC into it.
// The destination is created exclusively: whatever appeared under its name
// since the caller removed or backed up the old file is never opened or
// written through. With X->atomic the new file is made in the destination's
// directory without that name instead (see create_temporary), and removed
// again when the copy fails. With PLACED, a successful copy is handed over
// still open in PLACED->desc, for the caller to finish and close; otherwise
// it is closed here. Returns false after a diagnostic; a destination that was
// created under its own name stays in place.
bool copy_reg(char const *src_name, char const *dst_name, struct cp_options const *x,
              mode_t dst_mode, mode_t omitted_permissions, bool *new_dst, struct stat const *src_sb,
              source_reader *src, struct placed_copy *placed) {
  bool return_val = true;
  char *temp_name = nullptr;
  int dest_desc;
  if (x->atomic && placed) {
    dest_desc =
        create_temporary(dst_name, x->atomic_named, dst_mode & ~omitted_permissions, &temp_name);
  } else {
    dest_desc = open_safer(dst_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                           dst_mode & ~omitted_permissions);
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
    }
  }
  if (dest_desc < 0) {
    return_val = false;
  } else {
    *new_dst = true;
    return_val = fill_destination(src, dest_desc, src_name, dst_name, x, src_sb);
    if (!(return_val && placed)) {
      if (close(dest_desc) < 0) {
        error(0, errno, _("failed to close %s"), quote(dst_name));
        return_val = false;
      }
      dest_desc = -1;
    }
  }

  if (!close_source(src, src_name)) {
    return_val = false;
  }
  if (0 <= dest_desc && !return_val) {
    close(dest_desc);
    dest_desc = -1;
  }
  if (dest_desc < 0 && temp_name) {
    // A failed atomic copy leaves nothing in the directory.
    unlink(temp_name);
  }
  if (0 <= dest_desc) {
    placed->desc = dest_desc;
    placed->temp_name = temp_name;
  } else {
    free(temp_name);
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

// How often a numbered backup looks again for a free number when another
// process takes the one it found; past that the backup fails.
constexpr int backup_name_attempts = 16;

// Find the backup name for DST_NAME into *BACKUP_NAME and its kind into
// *KIND, refusing one that would take away the source. Returns false after a
// diagnostic.
bool find_safe_backup_name(char const *dst_name, char const *src_name, struct stat const *src_sb,
                           struct cp_options const *x,
                           std::unique_ptr<char, free_deleter> *backup_name,
                           enum backup_name_kind *kind) {
  backup_name->reset(find_backup_file_name_kind(dst_name, x->backup_type, kind));
  if (backup_would_destroy_source(backup_name->get(), src_name, src_sb)) {
    error(0, 0,
          x->move_mode ? _("backing up %s would destroy source;  %s not moved")
                       : _("backing up %s would destroy source;  %s not copied"),
          quote_n(0, dst_name), quote_n(1, src_name));
    return false;
  }
  return true;
}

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
                      bool as_link) {
  for (int attempt = 1;; attempt++) {
    int result;
    if (strcmp(backup_name->get(), dst_name) == 0) {
      errno = EEXIST;
      result = -1;
    } else if (as_link) {
      // A second link never replaces anything; only the previous simple
      // backup of the same file gives way to the new one.
      result = link(dst_name, backup_name->get());
      if (result != 0 && errno == EEXIST && kind == BACKUP_NAME_SIMPLE &&
          unlink(backup_name->get()) == 0) {
        result = link(dst_name, backup_name->get());
      }
    } else if (kind == BACKUP_NAME_SIMPLE) {
      result = rename(dst_name, backup_name->get());
    } else {
      result = rename_noreplace(dst_name, backup_name->get());
    }
    if (result == 0) {
      backup_file_made(backup_name->get());
      *dst_backup = std::move(*backup_name);
      return true;
    }
    int rename_errno = errno;
    // What is known of the directory no longer holds.
    forget_backup_versions(dst_name);
    errno = rename_errno;
    if (errno == ENOENT) {
      return true;
    }
    if (errno == EEXIST && kind == BACKUP_NAME_NUMBERED && attempt < backup_name_attempts) {
      if (!find_safe_backup_name(dst_name, src_name, src_sb, x, backup_name, &kind)) {
        return false;
      }
      continue;
    }
    error(0, errno, _("cannot backup %s"), quote(dst_name));
    return false;
  }
}

// Copy one source onto one destination name (see copy()). NEW_DST says the
// destination is known not to exist; COMMAND_LINE_ARG that the source is a
// top-level operand. PLACED, when not null, receives the placed copy still
// open (see copy_placed()); an atomic copy needs it.
bool copy_internal(char const *src_name, char const *dst_name, bool new_dst,
                   struct cp_options const *x, bool command_line_arg, bool *copy_into_self,
                   bool *rename_succeeded, struct placed_copy *placed) {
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
  bool dst_missing = false;  // the look at the destination found nothing
  bool dst_exists = false;
  bool const as_regular =
      S_ISREG(src_mode) || (x->copy_as_regular && !S_ISDIR(src_mode) && !S_ISLNK(src_mode));

  if (!new_dst) {
    // Following a destination link is safe only when the copy is written into
    // the existing file; every other way replaces the name itself.
    bool use_stat = as_regular && !(x->move_mode || x->symbolic_link || x->hard_link ||
                                    x->unlink_dest_before_opening || x->backup_type != no_backups);
    if ((use_stat ? stat(dst_name, &dst_sb) : lstat(dst_name, &dst_sb)) != 0) {
      if (errno != ENOENT) {
        error(0, errno, _("cannot stat %s"), quote(dst_name));
        return false;
      }
      new_dst = true;
      dst_missing = !use_stat;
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
      dst_exists = true;
    }
  }

  bool const make_backup = dst_exists && x->backup_type != no_backups &&
                           !dot_or_dotdot(last_component(src_name)) &&
                           (x->move_mode || !S_ISDIR(dst_sb.st_mode));
  bool const remove_dst =
      dst_exists && !make_backup && !S_ISDIR(dst_sb.st_mode) && !x->move_mode &&
      (x->unlink_dest_before_opening || (x->preserve_links && 1 < dst_sb.st_nlink) ||
       (x->dereference == DEREF_NEVER && !S_ISREG(src_mode)));

  std::unique_ptr<char, free_deleter> backup_name;
  enum backup_name_kind backup_kind = BACKUP_NAME_SIMPLE;
  if (make_backup &&
      !find_safe_backup_name(dst_name, src_name, &src_sb, x, &backup_name, &backup_kind)) {
    return false;
  }

  // The source must be open and its first block read before the old
  // destination is given up.
  source_reader src;
  if (as_regular && !open_source(src_name, &src_sb, x, &src)) {
    return false;
  }

  // An atomic copy keeps the old file under its name until it is published:
  // the backup and the removal happen then, in publish_copy.
  bool const atomic = x->atomic && placed && as_regular;
  std::unique_ptr<char, free_deleter> dst_backup;
  if (atomic) {
    if (remove_dst && x->verbose) {
      printf(_("removed %s\n"), quote(dst_name));
    }
  } else if (make_backup) {
    if (!make_backup_file(dst_name, src_name, &src_sb, x, &backup_name, backup_kind, &dst_backup,
                          false)) {
      return false;
    }
    new_dst = true;
  } else if (remove_dst) {
    if (unlink(dst_name) != 0 && errno != ENOENT) {
      error(0, errno, _("cannot remove %s"), quote(dst_name));
      return false;
    }
    new_dst = true;
    if (x->verbose) {
      printf(_("removed %s\n"), quote(dst_name));
    }
  }

  // A symbolic link this run created must not be written through by a later
  // operand. Where the look above found no file, there is no link to check.
  if (command_line_arg && x->dest_info && !x->move_mode && x->backup_type == no_backups &&
      !dst_missing) {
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
    emit_verbose(src_name, dst_name, atomic && make_backup ? backup_name.get() : dst_backup.get());
  }

  mode_t dst_mode_bits = (x->set_mode ? x->mode : src_mode) & CHMOD_MODE_BITS;
  mode_t omitted_permissions = dst_mode_bits & (x->preserve_ownership ? S_IRWXG | S_IRWXO
                                                : S_ISDIR(src_mode)   ? S_IWGRP | S_IWOTH
                                                                      : 0);
  bool delayed_ok = true;
  struct placed_copy local_copy;
  struct placed_copy *copy = placed ? placed : &local_copy;
  copy->desc = -1;
  copy->temp_name = nullptr;

  if (as_regular) {
    if (!copy_reg(src_name, dst_name, x, dst_mode_bits & (S_IRWXU | S_IRWXG | S_IRWXO),
                  omitted_permissions, &new_dst, &src_sb, &src, copy)) {
      goto un_backup;
    }
  } else {
    // Directory trees, links and special files are not recreated.
    error(0, 0, _("%s has unknown file type"), quote(src_name));
    goto un_backup;
  }

  if (atomic) {
    // Backed up, published and recorded by publish_copy.
    copy->atomic = true;
    copy->dst_existed = dst_exists;
    copy->make_backup = make_backup;
    copy->backup_name = backup_name.release();
    copy->backup_kind = backup_kind;
    copy->src_name = src_name;
    copy->src_sb = src_sb;
    return delayed_ok;
  }

  // The copy's own status: the name may already lead elsewhere.
  if (command_line_arg && x->dest_info) {
    struct stat sb;
    if (fstat(copy->desc, &sb) == 0) {
      record_file(x->dest_info, dst_name, &sb);
    }
  }

  if (!placed && close(copy->desc) < 0) {
    error(0, errno, _("failed to close %s"), quote(dst_name));
    return false;
  }
  return delayed_ok;

un_backup:
  forget_created(src_sb.st_ino, src_sb.st_dev);

  // Put the old destination back over whatever the failed copy left.
  if (dst_backup) {
    if (rename(dst_backup.get(), dst_name) != 0) {
      error(0, errno, _("cannot un-backup %s"), quote(dst_name));
    } else {
      // The backup's name is free again.
      forget_backup_versions(dst_name);
      if (x->verbose) {
        printf(_("%s -> %s (unbackup)\n"), quote_n(0, dst_backup.get()), quote_n(1, dst_name));
      }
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
                       rename_succeeded, nullptr);
}

bool copy_placed(char const *src_name, char const *dst_name, struct cp_options const *options,
                 struct placed_copy *copy) {
  // clang-format off
  CONTRACT_ASSERT(valid_options (options));
  // clang-format on
  copy->desc = -1;
  copy->atomic = false;
  copy->temp_name = nullptr;
  copy->make_backup = false;
  copy->backup_name = nullptr;
  bool copy_into_self;
  return copy_internal(src_name, dst_name, false, options, true, &copy_into_self, nullptr, copy);
}

namespace {

// Give the file open on FD the name NAME, which must be free. Returns 0, or
// -1 with errno.
int link_descriptor(int fd, char const *name) {
  // Linking the descriptor itself needs a privilege; linking the process's
  // view of it in /proc does not.
  if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) {
    return 0;
  }
  if (errno == EEXIST) {
    return -1;
  }
  char proc_name[sizeof "/proc/self/fd/" + 3 * sizeof(int)];
  snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc_name, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

// Give the unnamed copy on FD a fresh hidden name beside DST_NAME, left in
// *TEMP_NAME. Returns 0, or -1 with errno.
int name_unnamed_copy(int fd, char const *dst_name, char **temp_name) {
  for (int attempt = 1;; attempt++) {
    char *name = temp_name_for(dst_name);
    if (link_descriptor(fd, name) == 0) {
      *temp_name = name;
      return 0;
    }
    int link_errno = errno;
    free(name);
    if (link_errno != EEXIST || attempt == temp_name_attempts) {
      errno = link_errno;
      return -1;
    }
  }
}

void release_copy(struct placed_copy *copy) {
  free(copy->temp_name);
  copy->temp_name = nullptr;
  free(copy->backup_name);
  copy->backup_name = nullptr;
  copy->atomic = false;
}

}  // namespace

bool publish_copy(char const *dst_name, struct placed_copy *copy, struct cp_options const *x) {
  if (!copy->atomic) {
    return true;
  }

  std::unique_ptr<char, free_deleter> backup_made;
  if (copy->make_backup) {
    std::unique_ptr<char, free_deleter> backup_name(copy->backup_name);
    copy->backup_name = nullptr;
    if (!make_backup_file(dst_name, copy->src_name, &copy->src_sb, x, &backup_name,
                          copy->backup_kind, &backup_made, true)) {
      discard_copy(copy);
      return false;
    }
  }

  // Where nothing was, the unnamed copy can take the name directly; the
  // link fails rather than replace a file that appeared meanwhile.
  int result = 0;
  bool published = false;
  if (!copy->temp_name && !copy->dst_existed) {
    published = link_descriptor(copy->desc, dst_name) == 0;
    if (!published && errno != EEXIST) {
      result = -1;
    }
  }
  if (!published && result == 0) {
    if (!copy->temp_name) {
      result = name_unnamed_copy(copy->desc, dst_name, &copy->temp_name);
    }
    // The one step: the name goes from the old file to the new one.
    if (result == 0) {
      result = rename(copy->temp_name, dst_name);
    }
  }
  if (result != 0) {
    error(0, errno, _("cannot replace %s"), quote(dst_name));
    if (backup_made) {
      unlink(backup_made.get());
      forget_backup_versions(dst_name);
    }
    discard_copy(copy);
    return false;
  }

  if (x->dest_info) {
    struct stat sb;
    if (fstat(copy->desc, &sb) == 0) {
      record_file(x->dest_info, dst_name, &sb);
    }
  }
  release_copy(copy);
  return true;
}

void discard_copy(struct placed_copy *copy) {
  if (copy->atomic && copy->temp_name) {
    unlink(copy->temp_name);
  }
  release_copy(copy);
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
