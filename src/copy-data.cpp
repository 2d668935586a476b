// The data of a regular-file copy: a clone, a kernel copy, data segments, or reads and writes.
#include "copy-data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "copy-reg.h"
#include "digest-pipe.h"
#include "error.h"
#include "full-write.h"
#include "i18n.h"
#include "quotearg.h"
#include "sha256.h"
#include "transfer.h"

namespace {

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

// Let sendfile move the rest of a regular source's data to DEST_FD, from both
// files' current offsets. Adds what it moved to *TOTAL_N_READ. Returns
// whether it reached the end of the source; when it stops short, for a file
// system that does not offer it or for an error, the read and write loop
// takes over from where it stopped and meets any real error itself, with the
// message that names its side.
bool send_rest(int src_fd, int dest_fd, off_t *total_n_read) {
  for (;;) {
    ssize_t n_sent = send_data(dest_fd, src_fd, 0x7ffff000);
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

// Let the kernel move the rest of a regular source's data to DEST_FD, from
// both files' current offsets, without passing it through the program:
// copy_file_range, with which the file system may share the blocks or copy
// them on its server, else sendfile. Adds what it moved to *TOTAL_N_READ.
// Returns whether the data is known to be complete. A refused or failed
// kernel copy (another file system, one without the call, EXDEV, EINVAL,
// ENOSYS, EOPNOTSUPP, EBADF, or a real error) hands over to sendfile from
// where it stopped, and sendfile to the read and write loop. An end the
// kernel copy reports is not taken at its word: for files whose length it
// cannot know it reports 0 early, so the loop's next read confirms the end.
bool copy_rest_in_kernel(int src_fd, int dest_fd, off_t *total_n_read) {
  for (;;) {
    ssize_t n_copied = copy_range(src_fd, nullptr, dest_fd, nullptr, 0x7ffff000);
    if (0 < n_copied) {
      *total_n_read += n_copied;
    } else if (n_copied == 0) {
      return false;
    } else if (errno != EINTR) {
      return send_rest(src_fd, dest_fd, total_n_read);
    }
  }
}

// The digest of a copy in the making. The data that passes through the
// transfer buffer is hashed on its way; once any of it moved elsewhere (a
// clone, the kernel, data segments with holes between them), the copy is
// read back instead when it is complete.
struct data_digest {
  struct sha256_ctx ctx;
  bool wanted = false;
  bool read_back = false;
};

void digest_block(data_digest *digest, char const *buf, size_t n) {
  if (digest->wanted && !digest->read_back) {
    sha256_update(&digest->ctx, buf, n);
  }
}

// A dense regular source at least this long whose digest is wanted is copied
// by reads and writes, each block hashed in a second thread while the next
// one is read and written, rather than inside the kernel and then read back
// and hashed: the hashing costs more than the copy, and the copy then takes
// about as long as the hashing alone. A copy of such a source that is read
// back for its digest (after a clone or data segments) is read in the same
// way, block k+1 while block k is hashed.
constexpr off_t hash_in_thread_size = 8 << 20;

// Copy the rest of SRC's data to DEST_FD by reads and writes from both files'
// current offsets, handing each block, once written, to a hashing thread
// that adds it to DIGEST's context, which is complete on return. Adds what
// it copied to *TOTAL_N_READ. Returns false after a diagnostic; the thread is
// joined on every way out.
bool copy_rest_hashed(source_reader *src, int dest_fd, char const *src_name, char const *dst_name,
                      off_t *total_n_read, data_digest *digest) {
  digest_pipe pipe;
  digest_pipe_start(&pipe, &digest->ctx);
  for (;;) {
    char *block = digest_pipe_block(&pipe);
    ssize_t n_read = read_block(src->desc, block, digest_pipe_block_size, src_name);
    if (n_read <= 0) {
      return n_read == 0;
    }
    if (full_write(dest_fd, block, n_read) != static_cast<size_t>(n_read)) {
      error(0, errno, _("error writing %s"), quote(dst_name));
      return false;
    }
    *total_n_read += n_read;
    digest_pipe_hash(&pipe, n_read);
  }
}

// Copy the LENGTH bytes at START in SRC to the same place in DEST_FD, inside
// the kernel while *IN_KERNEL (cleared for good once the kernel copy is
// refused or stops short), else through the transfer buffer. Sets *COPIED to
// the count copied, short of LENGTH only when the source ended early because
// it shrank meanwhile. Returns false after a diagnostic.
bool copy_segment(source_reader *src, int dest_fd, off_t start, off_t length, bool *in_kernel,
                  char const *src_name, char const *dst_name, off_t *copied) {
  off_t const end = start + length;
  off_t src_offset = start;
  off_t dest_offset = start;
  while (*in_kernel && src_offset < end) {
    ssize_t n_copied = copy_range(src->desc, &src_offset, dest_fd, &dest_offset,
                                  static_cast<size_t>(end - src_offset));
    // Both offsets have moved past what was copied; the reads and writes below
    // go on from there and meet any real error themselves.
    if (n_copied <= 0 && !(n_copied < 0 && errno == EINTR)) {
      *in_kernel = false;
    }
  }
  while (src_offset < end) {
    size_t n_wanted = static_cast<size_t>(std::min<off_t>(end - src_offset, src->buf_size));
    ssize_t n_read = pread(src->desc, src->buf, n_wanted, src_offset);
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
    if (full_pwrite(dest_fd, src->buf, n_read, src_offset) != static_cast<size_t>(n_read)) {
      error(0, errno, _("error writing %s"), quote(dst_name));
      return false;
    }
    src_offset += n_read;
  }
  *copied = src_offset - start;
  return true;
}

enum walk_result { WALK_DONE, WALK_FAILED, WALK_REFUSED };

// Copy the rest of a sparse regular source, from OFFSET on, one data segment
// at a time: the holes between the segments are neither read nor written, so
// they stay holes, and the copy then gets the source's length. DEST_LENGTH is
// the copy's length so far. Returns WALK_REFUSED, with both files' offsets
// where they were, when the file system cannot tell data from holes: the
// zero-block scan then goes on from there. WALK_FAILED follows a diagnostic.
walk_result copy_data_segments(source_reader *src, int dest_fd, off_t offset, off_t dest_length,
                               char const *src_name, char const *dst_name) {
  off_t data = seek_data(src->desc, offset);
  if (data < 0 && errno != ENXIO) {
    // A failed seek leaves the offset alone.
    return WALK_REFUSED;
  }
  // The copy ends where the source ended before the walk: data appended
  // while it goes on lies past that end, and a length taken afterwards would
  // turn what the walk did not see into a hole. So the copy is the source as
  // it was then, as the read loop's copy is the source as its last read found it.
  off_t end = seek_end(src->desc);
  if (end < 0) {
    error(0, errno, _("cannot lseek %s"), quote(src_name));
    return WALK_FAILED;
  }
  bool in_kernel = kernel_copy_pays(src->desc, src->sb.st_dev);
  while (0 <= data && data < end) {
    off_t hole = seek_hole(src->desc, data);
    if (hole < 0) {
      error(0, errno, _("cannot lseek %s"), quote(src_name));
      return WALK_FAILED;
    }
    hole = std::min(hole, end);
    off_t copied;
    if (!copy_segment(src, dest_fd, data, hole - data, &in_kernel, src_name, dst_name, &copied)) {
      return WALK_FAILED;
    }
    if (0 < copied) {
      dest_length = data + copied;
    }
    if (end <= hole) {
      break;
    }
    data = seek_data(src->desc, hole);
    if (data < 0 && errno != ENXIO) {
      error(0, errno, _("cannot lseek %s"), quote(src_name));
      return WALK_FAILED;
    }
  }

  // A source that shrank meanwhile ends where it ends now.
  off_t length = seek_end(src->desc);
  if (length < 0) {
    error(0, errno, _("cannot lseek %s"), quote(src_name));
    return WALK_FAILED;
  }
  length = std::min(length, end);
  if (length != dest_length && ftruncate(dest_fd, length) < 0) {
    error(0, errno, _("failed to extend %s"), quote(dst_name));
    return WALK_FAILED;
  }
  return WALK_DONE;
}

// Copy the rest of SRC's data to DEST_FD: first the block read by
// open_source, then block after block until a read reports the end. With
// SRC->make_holes an all-zero block read is skipped over in the destination
// instead of written. MOVE_REST says that a regular source has more data
// than that first block; its rest then goes, for a source that looks sparse,
// one data segment at a time, and otherwise from file to file inside the
// kernel, where the files allow it and its file system gains by it
// (kernel_copy_pays), but by reads and writes hashed in a
// second thread for a large one whose digest is being made on the way. Sets
// *TOTAL_N_READ and whether the last block became a hole, which leaves the
// copy short of it. Returns false after a diagnostic.
bool sparse_copy(source_reader *src, int dest_fd, bool move_rest, char const *src_name,
                 char const *dst_name, off_t *total_n_read, bool *last_write_made_hole,
                 data_digest *digest) {
  *last_write_made_hole = false;
  *total_n_read = 0;

  ssize_t n_read = src->first_n_read;
  while (0 < n_read) {
    *total_n_read += n_read;
    // A block left as a hole reads back as the zeros it held.
    digest_block(digest, src->buf, n_read);
    if (!write_block(dest_fd, src->buf, n_read, src->make_holes, dst_name, last_write_made_hole)) {
      return false;
    }
    if (move_rest) {
      move_rest = false;
      if (src->make_holes && src->looks_sparse) {
        off_t dest_length = *last_write_made_hole ? 0 : n_read;
        walk_result walked =
            copy_data_segments(src, dest_fd, n_read, dest_length, src_name, dst_name);
        if (walked != WALK_REFUSED) {
          digest->read_back = true;
          *last_write_made_hole = false;
          return walked == WALK_DONE;
        }
      } else if (!src->make_holes) {
        if (digest->wanted && !digest->read_back && hash_in_thread_size <= src->sb.st_size) {
          return copy_rest_hashed(src, dest_fd, src_name, dst_name, total_n_read, digest);
        }
        // Where the kernel's copy does no better than reads and writes
        // (ext4, tmpfs), the loop below goes on with them.
        if (kernel_copy_pays(src->desc, src->sb.st_dev)) {
          off_t const before = *total_n_read;
          bool const complete = copy_rest_in_kernel(src->desc, dest_fd, total_n_read);
          if (*total_n_read != before) {
            digest->read_back = true;
          }
          if (complete) {
            return true;
          }
        }
      }
    }
    n_read = read_block(src->desc, src->buf, src->buf_size, src_name);
  }
  return n_read == 0;
}

}  // namespace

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

bool copy_data(source_reader *src, int dest_desc, dev_t dest_dev, char const *src_name,
               char const *dst_name, unsigned char *digest) {
  data_digest hashed;
  hashed.wanted = digest != nullptr;
  // Without the digest library the copy is still made; the read back then
  // meets the same failure and reports it, as for any unreadable copy.
  if (hashed.wanted && sha256_init(&hashed.ctx) != 0) {
    hashed.read_back = true;
  }

  bool const more =
      S_ISREG(src->sb.st_mode) && static_cast<size_t>(src->first_n_read) == src->first_read;
  bool const clone = (dest_dev == 0 || dest_dev == src->sb.st_dev) &&
                     (src->clone_wins || (src->clone_if_more && more));
  if (clone && clone_file(dest_desc, src->desc) == 0) {
    hashed.read_back = true;
  } else {
    off_t n_read;
    bool wrote_hole_at_eof;
    if (!sparse_copy(src, dest_desc, more, src_name, dst_name, &n_read, &wrote_hole_at_eof,
                     &hashed)) {
      return false;
    }
    // Skipping the last block left the file short of it.
    if (wrote_hole_at_eof && ftruncate(dest_desc, n_read) < 0) {
      error(0, errno, _("failed to extend %s"), quote(dst_name));
      return false;
    }
  }

  if (!hashed.wanted) {
    return true;
  }
  if (!hashed.read_back) {
    sha256_final(&hashed.ctx, digest);
  } else if ((hash_in_thread_size <= src->sb.st_size ? digest_pipe_fd(dest_desc, digest)
                                                     : sha256_fd(dest_desc, digest)) != 0) {
    error(0, errno, _("error reading %s"), quote(dst_name));
    return false;
  }
  return true;
}
