// The SHA-256 message digest, for the content digests the metalog records for
// each placed file. The digest is the system's nettle library's, which uses the
// processor's SHA instructions where there are any; the library is loaded when
// the first digest starts, so a run that records no digest never maps it. A
// plain context fed in pieces of any size, and a helper that digests a whole
// regular file through its descriptor.
#ifndef TARVEL_SHA256_H
#define TARVEL_SHA256_H

#include <cstddef>

// The state of one digest in progress: the library's own context, kept here so
// that a digest needs no allocation. Start it with sha256_init; it holds no
// resources, so it may be copied or dropped at any point.
struct sha256_ctx {
  alignas(16) unsigned char library_state[256];
};

// Start a new digest in CTX, loading the library first if this is the first
// digest of the run. Returns 0, or -1 with errno set to ELIBACC when the
// library cannot be loaded (CTX may then not be used).
int sha256_init(struct sha256_ctx *ctx);

// Add LEN bytes from DATA to the message of CTX, started with sha256_init.
void sha256_update(struct sha256_ctx *ctx, void const *data, size_t len);

// Finish the message of CTX and store its 32-byte digest in DIGEST. CTX must be
// started again with sha256_init before it is used for another message.
void sha256_final(struct sha256_ctx *ctx, unsigned char digest[32]);

// Digest of the whole content of the regular file open on FD, read with pread
// from offset 0 to the end, so the descriptor's offset is left alone. Returns 0,
// or -1 with errno set (ELIBACC: the library cannot be loaded; DIGEST is then
// unspecified).
int sha256_fd(int fd, unsigned char digest[32]);

#endif
