// Tests of the digest made in a second thread: blocks handed over in turn,
// and whole files read through their descriptors, give the digest of their
// data in order, whatever their sizes against the ring's blocks.
#include "digest-pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "hex_digest.h"
#include "scratch.h"
#include "sha256.h"
#include "whole_file.h"

namespace {

constexpr size_t block = digest_pipe_block_size;

// A system that refuses another thread.
int refuse_thread(pthread_t *, pthread_attr_t const *, void *(*)(void *), void *) {
  return EAGAIN;
}

// Puts the real thread creation back when a test ends.
struct ThreadCreation {
  explicit ThreadCreation(bool refused) {
    if (refused)
      digest_pipe_create_thread = refuse_thread;
  }
  ~ThreadCreation() { digest_pipe_create_thread = pthread_create; }
};

TEST(DigestPipe, BlocksHandedOverAreHashedInOrder) {
  // More blocks than the ring holds, so that buffers are filled again while
  // the thread works, of every size up to a full one; and the same where no
  // thread can be started, each block then hashed at once.
  std::vector<size_t> const lengths = {1, block, 0, 7, block - 1, block, 64, 3, block, 55};
  std::string const data = random_bytes(5 * block + 200, 7);
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "no thread" : "a hashing thread");
    ThreadCreation creation(refused);
    struct sha256_ctx ctx;
    ASSERT_EQ(sha256_init(&ctx), 0);
    std::string fed;
    {
      digest_pipe pipe;
      digest_pipe_start(&pipe, &ctx);
      EXPECT_EQ(pipe.threaded, !refused);
      for (size_t n : lengths) {
        char *buf = digest_pipe_block(&pipe);
        memcpy(buf, data.data() + fed.size(), n);
        fed.append(data, fed.size(), n);
        digest_pipe_hash(&pipe, n);
      }
      digest_pipe_finish(&pipe);
    }
    unsigned char digest[32];
    sha256_final(&ctx, digest);
    EXPECT_EQ(hex_digest(digest), digest_of(fed));
  }
}

class DigestPipeFd : public ScratchFixture {};

TEST_F(DigestPipeFd, FileDigestEqualsDigestOfItsContent) {
  struct Case {
    size_t size;
    bool refused;  // no thread can be started
  } const cases[] = {{0, false},
                     {100, false},
                     {block, false},
                     {3 * block, false},
                     {4 * block + 12345, false},
                     {4 * block + 12345, true}};
  for (auto const &[size, refused] : cases) {
    SCOPED_TRACE(std::to_string(size) + " bytes" + (refused ? ", no thread" : ""));
    ThreadCreation creation(refused);
    std::string const data = random_bytes(size, static_cast<unsigned>(size));
    ASSERT_NO_FATAL_FAILURE(write_file(path("f"), data));
    int fd = open(path("f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, fd);
    ASSERT_EQ(lseek(fd, 10, SEEK_SET), 10);
    unsigned char digest[32];
    EXPECT_EQ(digest_pipe_fd(fd, digest), 0);
    EXPECT_EQ(hex_digest(digest), digest_of(data));
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10) << "the descriptor's offset moved";
    close(fd);
  }
}

TEST_F(DigestPipeFd, UnreadableDescriptorFailsWithErrno) {
  ASSERT_NO_FATAL_FAILURE(write_file(path("f"), "data"));
  int fd = open(path("f").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_LE(0, fd);
  unsigned char digest[32];
  errno = 0;
  EXPECT_EQ(digest_pipe_fd(fd, digest), -1);
  EXPECT_EQ(errno, EBADF);
  close(fd);
}

}  // namespace
