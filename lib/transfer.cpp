// The data-moving system calls (clone, copy_file_range, sendfile, data and hole seeks), made
// through a table that tests swap.
#include "transfer.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>

// The magic numbers of statfs's f_type for the types clone_threshold knows.
constexpr int64_t btrfs_magic = 0x9123683e;
constexpr int64_t xfs_magic = 0x58465342;

static int system_clone(int dest_fd, int src_fd) {
  return ioctl(dest_fd, FICLONE, src_fd);
}

struct transfer_calls transfer_calls = {system_clone, ::copy_file_range, ::sendfile, ::lseek};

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
  return transfer_calls.lseek(fd, 0, SEEK_END);
}

off_t clone_threshold(int fd, dev_t dev) {
  // A run places many files from one file system: its type is asked once.
  static bool known = false;
  static dev_t known_dev;
  static off_t known_threshold;
  if (known && known_dev == dev)
    return known_threshold;
  struct statfs fs;
  off_t threshold = clone_default_threshold;
  if (fstatfs(fd, &fs) == 0) {
    int64_t const type = static_cast<int64_t>(fs.f_type);
    if (type == btrfs_magic)
      threshold = 2048 + 1;
    else if (type == xfs_magic)
      threshold = 48 * 1024;
  }
  known = true;
  known_dev = dev;
  known_threshold = threshold;
  return threshold;
}
