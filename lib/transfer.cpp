// The data-moving system calls (clone, copy_file_range, sendfile, data and hole seeks), made
// through a table that tests swap.
#include "transfer.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>

// The magic numbers of statfs's f_type for the types measured here.
constexpr int64_t btrfs_magic = 0x9123683e;
constexpr int64_t xfs_magic = 0x58465342;
constexpr int64_t ext_magic = 0xef53;  // ext2, ext3 and ext4 alike
constexpr int64_t tmpfs_magic = 0x01021994;

// Gives the variadic ioctl the fixed signature that the table's clone pointer needs.
static int system_clone(int dest_fd, int src_fd) {
  return ioctl(dest_fd, FICLONE, src_fd);
}

struct transfer_calls transfer_calls = {system_clone, ::copy_file_range, ::sendfile, ::lseek,
                                        ::fstatfs};

int clone_file(int dest_fd, int src_fd) {
  return transfer_calls.clone(dest_fd, src_fd);
}

ssize_t copy_range(int src_fd, off_t *src_offset, int dest_fd, off_t *dest_offset, size_t count) {
  return transfer_calls.copy_file_range(src_fd, src_offset, dest_fd, dest_offset, count, 0);
}

ssize_t send_data(int dest_fd, int src_fd, size_t count) {
  return transfer_calls.sendfile(dest_fd, src_fd, nullptr, count);
}

off_t seek_data(int fd, off_t offset) {
  return transfer_calls.lseek(fd, offset, SEEK_DATA);
}

off_t seek_hole(int fd, off_t offset) {
  return transfer_calls.lseek(fd, offset, SEEK_HOLE);
}

off_t seek_end(int fd) {
  // FD's offset stays at the end afterwards.
  return transfer_calls.lseek(fd, 0, SEEK_END);
}

// The type of the file system of device DEV, which FD is on, or 0 where the
// kernel cannot tell. A run places many files from one file system: the type
// is asked once for each device in a row.
static int64_t file_system_type(int fd, dev_t dev) {
  static bool known = false;
  static dev_t known_dev;
  static int64_t known_type;
  if (known && known_dev == dev)
    return known_type;
  struct statfs fs;
  known_type = transfer_calls.fstatfs(fd, &fs) == 0 ? static_cast<int64_t>(fs.f_type) : 0;
  known = true;
  known_dev = dev;
  return known_type;
}

off_t clone_threshold(int fd, dev_t dev) {
  int64_t const type = file_system_type(fd, dev);
  if (type == btrfs_magic)
    return 2048 + 1;
  if (type == xfs_magic)
    return 48 * 1024;
  return clone_default_threshold;
}

bool kernel_copy_pays(int fd, dev_t dev) {
  int64_t const type = file_system_type(fd, dev);
  return type != ext_magic && type != tmpfs_magic;
}
