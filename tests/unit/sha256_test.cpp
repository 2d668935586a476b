/*
 * Checks a SHA-256 implementation against digests written in the code, against the system's
 * sha256sum and against itself. The same bytes go in as one string through digest_of, in pieces
 * through sha256_init, sha256_update and sha256_final, and from a file through sha256_fd, and the
 * hex digests must agree. Messages come from small formulas, so a failing length can be rebuilt
 * exactly. A context needs sha256_init before its first update and again after sha256_final before
 * it takes another message.
 */
#include "sha256.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "child.h"
#include "hex_digest.h"
#include "scratch.h"

namespace {

// LENGTH bytes (200 by default) that are not all alike, so a misplaced byte
// changes the digest.
std::string varied_message(size_t length = 200) {
  std::string message;
  // The bytes run 3, 10, 17 and so on, reach 255 at index 36 and wrap to 6 at index 37. As 7 is
  // odd, no value repeats within 256 bytes, so the default 200 bytes all differ.
  for (size_t i = 0; i < length; i++)
    message += static_cast<char>((i * 7 + 3) % 256);
  return message;
}
// Belongs to varied_message() at its default length: a change to the formula or the default needs
// a new digest here, and the formula also fixes the digests in the block boundary table.
constexpr char kVariedDigest[] = "2c7e18c942ef065b526a2d4e5546283749cd3ddfb51d8fc71f42717363685f46";

TEST(Sha256Test, PublishedVectorsGiveTheirDigests) {
  struct Case {
    char const *label;
    std::string message;
    char const *digest;
  };
  // The 448-bit message is 56 bytes, so its padding spills into a second block. The million bytes
  // fill exactly 15,625 blocks, which leaves the padding a block of its own.
  Case const cases[] = {
      {"empty message", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"\"abc\"", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896-bit message",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million 'a'", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"200 varied bytes", varied_message(), kVariedDigest},
  };
  for (Case const &c : cases)
    EXPECT_EQ(digest_of(c.message), c.digest) << c.label;
}

// Varied messages of the lengths around the padding rule, fed whole and in
// pieces of 1, 3, 5, 7, ... bytes, so that pieces end inside, at and across
// block ends: the 1 bit and the 8-byte length fit after 55 bytes of a block but
// not after 56, 63 and 64 end just before and at a block's end, 65 begins the
// second block, and 1,000 bytes span sixteen blocks.
TEST(Sha256Test, BlockBoundaryLengthsGiveTheirKnownAnswers) {
  struct Case {
    size_t length;
    char const *digest;
  };
  Case const cases[] = {
      {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
      {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
      {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
      {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
      {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
      {1000, "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371"},
  };
  for (Case const &c : cases) {
    std::string const message = varied_message(c.length);
    EXPECT_EQ(digest_of(message), c.digest) << c.length << " bytes, whole";

    struct sha256_ctx ctx;
    ASSERT_EQ(sha256_init(&ctx), 0);
    size_t fed = 0;
    // The odd sizes add up to squares: eight pieces end exactly at byte 64, while the twelfth runs
    // from 121 to 144 and crosses the block end at 128.
    for (size_t piece = 1; fed < message.size(); piece += 2) {
      // The last piece is cut to what is left: for 55 bytes, seven pieces make 49 and the eighth
      // is 6 instead of 15.
      size_t const n = std::min(piece, message.size() - fed);
      sha256_update(&ctx, message.data() + fed, n);
      fed += n;
    }
    unsigned char digest[32];
    sha256_final(&ctx, digest);
    EXPECT_EQ(hex_digest(digest), c.digest) << c.length << " bytes in odd-sized pieces";
  }
}

class Sha256KnownAnswerTest : public ScratchFixture {
 protected:
  // The digest the system's own tool computes for CONTENT, or "" when it
  // cannot be run (NOTE says why).
  std::string system_digest(std::string const &content, std::string *note) {
    std::string const name = path("message");
    // Each length reuses the name, and O_EXCL would refuse a file left by the previous call. The
    // new file stays behind on return, because the test reads it again through sha256_fd.
    unlink(name.c_str());
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
      *note = "cannot write the message";
    if (fd >= 0)
      close(fd);
    ChildResult tool = run_bare_child([&] {
      // A successful execlp does not return, so 127 means that the tool could not be started.
      execlp("sha256sum", "sha256sum", "--", name.c_str(), static_cast<char *>(nullptr));
      return 127;
    });
    if (tool.status == 127) {
      *note = "sha256sum is not installed";
      return "";
    }
    // The tool prints 64 hex digits before the file name; the size check keeps a shorter output
    // from passing as a digest.
    if (tool.status != 0 || tool.out.size() < 64) {
      *note = "sha256sum failed: " + tool.err;
      return "";
    }
    return tool.out.substr(0, 64);
  }
};

// The lengths around the padding rule: the 1 bit and the 8-byte length fit
// after 55 bytes of a block but not after 56, and 63, 64 and 119 end just
// before, at and just before the end of a second block.
TEST_F(Sha256KnownAnswerTest, DigestsAtTheBlockBoundariesMatchTheSystemTool) {
  // Stands before the loop so that one known answer is checked even where sha256sum is missing and
  // the test is skipped.
  EXPECT_EQ(digest_of("a"), "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb")
      << "the published digest of \"a\"";
  size_t const lengths[] = {0, 1, 55, 56, 63, 64, 119, 1024 * 1024};
  for (size_t length : lengths) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    std::string message;
    // The i / 256 term shifts each 256-byte run by one, so byte 0 is 7 and byte 256 is 8; blocks
    // taken in the wrong order would show.
    for (size_t i = 0; i < length; i++)
      message += static_cast<char>((i * 151 + i / 256 + 7) % 256);
    std::string note;
    std::string const expected = system_digest(message, &note);
    if (expected.empty())
      GTEST_SKIP() << note;
    EXPECT_EQ(digest_of(message), expected);
    int fd = open(path("message").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    unsigned char digest[32];
    EXPECT_EQ(sha256_fd(fd, digest), 0);
    EXPECT_EQ(hex_digest(digest), expected) << "through the descriptor";
    close(fd);
  }
}

TEST(Sha256Test, UpdatesSplitAtAnyPointGiveTheWholeDigest) {
  std::string const message = varied_message();
  // Both ends are included: at 0 the first update is empty, at 200 the second one is, and neither
  // may change the digest.
  for (size_t split = 0; split <= message.size(); split++) {
    struct sha256_ctx ctx;
    ASSERT_EQ(sha256_init(&ctx), 0);
    sha256_update(&ctx, message.data(), split);
    sha256_update(&ctx, message.data() + split, message.size() - split);
    unsigned char digest[32];
    sha256_final(&ctx, digest);
    EXPECT_EQ(hex_digest(digest), kVariedDigest) << "split after " << split << " bytes";
  }

  struct sha256_ctx ctx;
  ASSERT_EQ(sha256_init(&ctx), 0);
  for (char byte : message)
    sha256_update(&ctx, &byte, 1);
  unsigned char digest[32];
  sha256_final(&ctx, digest);
  EXPECT_EQ(hex_digest(digest), kVariedDigest) << "one byte at a time";
}

TEST(Sha256Test, ContextStartsAfreshAfterInit) {
  struct sha256_ctx ctx;
  ASSERT_EQ(sha256_init(&ctx), 0);
  sha256_update(&ctx, "something else", 14);
  unsigned char digest[32];
  sha256_final(&ctx, digest);
  // The second init must clear the 14 bytes already counted and the finished state, or the digest
  // of "abc" would come out different.
  ASSERT_EQ(sha256_init(&ctx), 0);
  sha256_update(&ctx, "abc", 3);
  sha256_final(&ctx, digest);
  EXPECT_EQ(hex_digest(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class Sha256FdTest : public ScratchFixture {};

TEST_F(Sha256FdTest, FileDigestEqualsDigestOfItsContent) {
  std::string mebibyte;
  // The modulus 251 shares no factor with power-of-two buffer sizes, and i / 4096 adds a further
  // shift: byte 0 is 0, byte 4096 is 190. A buffer read twice or skipped would change the digest.
  for (int i = 0; i < 1024 * 1024; i++)
    mebibyte += static_cast<char>((i * 131 + i / 4096) % 251);
  struct Case {
    char const *label;
    std::string content;
  };
  Case const cases[] = {
      {"empty file", ""},
      {"small file", "abc"},
      {"200 varied bytes", varied_message()},
      {"1 MiB file", mebibyte},
  };
  for (Case const &c : cases) {
    std::string const name = path("f");
    unlink(name.c_str());
    // Opened for reading too, since sha256_fd gets the same descriptor that wrote the content.
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << c.label;
    ASSERT_EQ(write(fd, c.content.data(), c.content.size()), static_cast<ssize_t>(c.content.size()))
        << c.label;
    // The descriptor is left where the writer left it: at the end.
    unsigned char digest[32];
    // Reading from the current offset would find nothing and give the empty message's digest, so
    // the content must be read from the start.
    EXPECT_EQ(sha256_fd(fd, digest), 0) << c.label;
    EXPECT_EQ(hex_digest(digest), digest_of(c.content)) << c.label;
    // The offset must also be unchanged afterwards, so a caller can go on writing where it
    // stopped.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(c.content.size())) << c.label;
    close(fd);
  }
}

TEST_F(Sha256FdTest, UnreadableDescriptorFailsWithErrno) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  unsigned char digest[32];
  errno = 0;
  // A pipe has no offset, hence ESPIPE. Its write end is still open and nothing was written, so a
  // plain read would block here instead of failing.
  EXPECT_EQ(sha256_fd(pipe_fds[0], digest), -1);
  EXPECT_EQ(errno, ESPIPE);
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  // A regular file has offsets, so this case gets past the pipe's error and fails because the
  // descriptor is not open for reading.
  int fd = open(path("w").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(sha256_fd(fd, digest), -1);
  EXPECT_EQ(errno, EBADF);
  close(fd);
}

}  // namespace
