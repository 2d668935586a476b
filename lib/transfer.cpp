// The data-moving system calls (clone, copy_file_range, sendfile, data and hole seeks), made
// through a table that tests swap.
#include "transfer.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <unistd.h>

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
