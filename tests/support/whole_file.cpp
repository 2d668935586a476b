/*
 * Reads and builds test files through raw descriptors; a failed step in a writer ends only that
 * writer, so its caller runs on unless it checks.
 */
#include "whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

std::string read_file(std::string const &path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return "<missing>";
  }
  std::string data;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    data.append(buf, n);
  }
  close(fd);
  return data;
}

void write_file(std::string const &path, std::string const &data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size())) << path;
  ASSERT_EQ(close(fd), 0) << path;
}

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(n, '\0');
  // The remainder is 0 to 254, so adding 1 gives 1 to 255.
  for (char &c : data)
    c = static_cast<char>(generator() % 255 + 1);
  return data;
}

void write_sparse_file(std::string const &path, off_t size, std::vector<off_t> const &data_blocks) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  for (off_t block : data_blocks) {
    std::string data = random_bytes(65536, static_cast<unsigned>(block));
    // Gaps between the blocks are never written and so stay holes; block 3 starts at byte 196608.
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), block * 65536), 65536) << path;
  }
  // Adds a trailing hole, or cuts a block that runs past SIZE: at size 100000, block 1 keeps 34464
  // bytes.
  ASSERT_EQ(ftruncate(fd, size), 0) << path;
  ASSERT_EQ(fsync(fd), 0) << path;
  ASSERT_EQ(close(fd), 0) << path;
}
