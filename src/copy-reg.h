// The regular-file copy of the engine: opening and reading the source first,
// planning the transfer (buffer size, holes), creating the new file, moving
// the data (shared with the source, data segments only, or through the
// kernel, where the files allow it), and giving the new file its times and
// first mode. copy_internal (src/copy.cpp) calls open_source before
// it touches the destination and copy_reg once the destination is clear.
#ifndef TARVEL_COPY_REG_H
#define TARVEL_COPY_REG_H

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <memory>

#include "xmalloc.h"

struct cp_options;
struct pinned_name;
struct placed_copy;

// The source of one copy, from the moment it is known to be readable until
// its data is in the copy: its descriptor, its status through that
// descriptor, whether it looks sparse and all-zero blocks become holes, the
// transfer buffer sized for it and the result of the first read, which is
// made before anything at the destination is touched.
struct source_reader {
  int desc = -1;
  struct stat sb;
  std::unique_ptr<char, free_deleter> buf_alloc;
  char *buf = nullptr;
  size_t buf_size = 0;
  bool looks_sparse = false;
  bool make_holes = false;
  // How much the first read asks for: the whole of a small file, at most
  // 4 KiB of one that is to be cloned, whose data need not pass through here.
  size_t first_read = 0;
  // Clone the source once its first read succeeded: its file system shares
  // blocks faster than the data can be copied at its size.
  bool clone_wins = false;
  // Clone it only when the first read did not take it whole: a file system
  // whose clones have not been measured, for a large source.
  bool clone_if_more = false;
  ssize_t first_n_read = 0;

  source_reader() = default;
  source_reader(source_reader const &) = delete;
  source_reader &operator=(source_reader const &) = delete;
  // Early returns close the descriptor silently; the normal path closes it
  // through copy_reg, which reports a failure.
  ~source_reader() {
    if (0 <= desc) {
      close(desc);
    }
  }
};

// Open SRC_NAME, check that it is still the file whose status SRC_SB the
// caller examined, and read its first block into SRC. All of this happens
// before the old destination is backed up or removed, so a source that cannot
// be read costs the user nothing. Returns false after a diagnostic.
bool open_source(char const *src_name, struct stat const *src_sb, struct cp_options const *x,
                 source_reader *src);

// The first step of a copy whose destination name was found free: open
// SRC_NAME and read its status through the descriptor into SRC->sb, so that
// the file examined is the file read. Returns false with errno set (SRC
// closed again), printing nothing: the caller then goes the way of
// open_source, whose look at the name reports what is wrong.
bool open_source_first(char const *src_name, source_reader *src);

// Plan the transfer for the source open in SRC (its status in SRC->sb) and
// read its first block: the rest of open_source. Returns false after a
// diagnostic, or, with READ_ERRNO not null, with the read's errno stored
// there and nothing printed, for a caller that reports it later, in its turn.
bool read_first_block(char const *src_name, struct cp_options const *x, source_reader *src,
                      int *read_errno = nullptr);

// Create the regular file DST (pinned to its directory) exclusively under its
// own name with permission bits MODE, for a copy that has not looked at the
// name: the creation is the look, and a name taken by anything at all (or a
// directory that refuses the new name) makes it fail. Returns the
// descriptor, or -1 with errno set, printing nothing; the caller then looks at
// the name and goes the way of a destination that may exist.
int create_new_under_name(struct pinned_name const *dst, mode_t mode);

// Create the destination DST (pinned to its directory) as a new regular file
// with permission bits DST_MODE less OMITTED_PERMISSIONS and copy the data of
// the source open in SRC into it. The destination is created exclusively
// (or was, by create_new_under_name, when PLACED->desc is open on entry):
// whatever appeared under its name since the caller removed or backed up the
// old file is never opened or written through. With PLACED->pending the new
// file is made without that name instead (see create_pending_copy), and
// removed again when the copy fails, except one made in a private directory
// without --atomic, which is left closed and pending for the caller. A
// successful copy is handed over still
// open in PLACED->desc, with its status in PLACED->sb (set as soon as the
// file exists), for the caller to finish and close. That status is read back
// only where the copy's identity is needed later (a pending copy, backups, a
// run that records the files it made in X->dest_info); otherwise PLACED->sb
// holds its type and creation mode alone. Returns false after a
// diagnostic; a destination that was created under its own name stays in
// place.
bool copy_reg(char const *src_name, struct pinned_name const *dst, struct cp_options const *x,
              mode_t dst_mode, mode_t omitted_permissions, bool *new_dst, struct stat const *src_sb,
              source_reader *src, struct placed_copy *placed);

// Preferred transfer size for the file with status ST: its block size when
// that is sane (1 to 512 MiB, else 512), but at least 64 KiB.
size_t io_blksize(struct stat const *st);

// True when ST is a regular file with fewer allocated 512-byte blocks than its
// length needs, which means it holds at least one hole.
bool is_probably_sparse(struct stat const *st);

#endif
