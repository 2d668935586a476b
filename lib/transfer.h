// The system calls that move a regular file's data without passing it through
// the program, the seeks that tell its data from its holes, and what the
// file system's type says of which of them pays. The
// regular-file copy (src/copy-reg.cpp) makes them through a table that tests
// swap, to stand in for a file system that refuses one of them.
#ifndef TARVEL_TRANSFER_H
#define TARVEL_TRANSFER_H

#include <sys/types.h>
#include <sys/vfs.h>

#include <cstddef>

// Make the empty DEST_FD share all of SRC_FD's data and take its length, holes
// kept as holes (ioctl FICLONE); no file offset moves. Returns 0, or -1 with
// errno: EOPNOTSUPP, EXDEV, EINVAL, ENOTTY, EPERM or ETXTBSY where the files
// cannot share data.
int clone_file(int dest_fd, int src_fd);

// Copy up to COUNT bytes from SRC_FD to DEST_FD inside the kernel, which may
// let the file system share or copy the data itself (copy_file_range). A null
// offset pointer means that file's offset, which advances; otherwise the
// pointed-to offset does. Returns the count copied, 0 at the source's end or
// where the file system cannot tell its length, or -1 with errno.
ssize_t copy_range(int src_fd, off_t *src_offset, int dest_fd, off_t *dest_offset, size_t count);

// Send up to COUNT bytes from SRC_FD's offset to DEST_FD's (sendfile); both
// offsets advance. Returns the count sent, 0 at the source's end, or -1 with
// errno.
ssize_t send_data(int dest_fd, int src_fd, size_t count);

// The first offset at or after OFFSET in FD that holds data (SEEK_DATA) or
// starts a hole (SEEK_HOLE; the end of the file counts as one), which becomes
// FD's offset. Returns it, or -1 with errno: ENXIO when OFFSET is at or past
// the end, or for seek_data when no data follows; another value where the
// file system cannot tell.
off_t seek_data(int fd, off_t offset);
off_t seek_hole(int fd, off_t offset);

// FD's length, read by seeking to its end. Returns it, or -1 with errno.
off_t seek_end(int fd);

// The smallest regular file on the file system of device DEV, which FD is
// on, whose copy is made faster by sharing the source's blocks (a clone)
// than by copying its data, measured for each file system type: on btrfs
// every file past what it keeps inline in its metadata (2 KiB), on XFS from
// 48 KiB. Other types get clone_default_threshold: a file system that
// shares blocks at all does so there too, and one that does not is asked
// only for large files, whose failed clone costs little beside their data.
// The type is asked of the kernel once for each device in a row; a file
// system that cannot be asked counts as another type. Returns the length.
off_t clone_threshold(int fd, dev_t dev);

// The threshold of the file system types whose clones have not been measured.
constexpr off_t clone_default_threshold = 256 * 1024;

// Whether the rest of a large regular file on the file system of device
// DEV, which FD is on, is best moved inside the kernel (copy_file_range,
// with which a file system may copy on its server or share blocks) rather
// than by reads and writes of 256 KiB through the program. Not on ext2, ext3,
// ext4 and tmpfs, which do neither: there the kernel copies through a pipe
// of its own, measured 9 to 21 % slower than the reads and writes. The type
// is asked of the kernel as clone_threshold asks it.
bool kernel_copy_pays(int fd, dev_t dev);

// The implementations behind the functions above; tests swap them.
struct transfer_calls {
  int (*clone)(int dest_fd, int src_fd);
  ssize_t (*copy_file_range)(int src_fd, off_t *src_offset, int dest_fd, off_t *dest_offset,
                             size_t count, unsigned int flags);
  ssize_t (*sendfile)(int dest_fd, int src_fd, off_t *offset, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstatfs)(int fd, struct statfs *buf);
};
extern struct transfer_calls transfer_calls;

#endif
