#include "whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
