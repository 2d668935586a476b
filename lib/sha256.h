// The SHA-256 message digest, for the content digests the metalog records for
// each placed file. A plain context fed in pieces of any size, and a helper
// that digests a whole regular file through its descriptor.
#ifndef TARVEL_SHA256_H
#define TARVEL_SHA256_H

#include <cstddef>
#include <cstdint>

// The state of one digest in progress. Start it with sha256_init; it holds no
// resources, so it may be copied or dropped at any point.
struct sha256_ctx {
  uint32_t state[8];        // the hash value after the blocks processed so far
  uint64_t n_bytes;         // message length so far, in bytes
  unsigned char block[64];  // the start of the next block, not yet processed
  size_t n_block;           // bytes held in BLOCK (0..63)
};

// Start a new digest in CTX.
void sha256_init(struct sha256_ctx *ctx);

// Add LEN bytes from DATA to the message of CTX.
void sha256_update(struct sha256_ctx *ctx, void const *data, size_t len);

// Finish the message of CTX and store its 32-byte digest in DIGEST. CTX must be
// started again with sha256_init before it is used for another message.
void sha256_final(struct sha256_ctx *ctx, unsigned char digest[32]);

// Digest of the whole content of the regular file open on FD, read with pread
// from offset 0 to the end, so the descriptor's offset is left alone. Returns 0,
// or -1 with errno set (DIGEST is then unspecified).
int sha256_fd(int fd, unsigned char digest[32]);

#endif
