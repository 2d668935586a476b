// The SHA-256 digest, and the digest of a whole regular file read through its descriptor.
#include "sha256.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first 64
// primes: one round constant per step of the compression.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The first 32 bits of the fractional parts of the square roots of the first
// eight primes: the hash value before any block.
constexpr uint32_t kInitial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr uint32_t rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}
constexpr uint32_t ch(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) ^ (~x & z);
}
constexpr uint32_t maj(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) ^ (x & z) ^ (y & z);
}
constexpr uint32_t big_sigma0(uint32_t x) {
  return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22);
}
constexpr uint32_t big_sigma1(uint32_t x) {
  return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25);
}
constexpr uint32_t small_sigma0(uint32_t x) {
  return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3);
}
constexpr uint32_t small_sigma1(uint32_t x) {
  return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10);
}

// The message is read as big-endian 32-bit words, whatever the machine's order.
uint32_t load_be32(unsigned char const *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void store_be32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Fold one 64-byte block into the hash value STATE.
void compress(uint32_t state[8], unsigned char const *block) {
  uint32_t schedule[64];
  for (int t = 0; t < 16; t++)
    schedule[t] = load_be32(block + 4 * t);
  for (int t = 16; t < 64; t++)
    schedule[t] = small_sigma1(schedule[t - 2]) + schedule[t - 7] + small_sigma0(schedule[t - 15]) +
                  schedule[t - 16];

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; t++) {
    uint32_t t1 = h + big_sigma1(e) + ch(e, f, g) + kRound[t] + schedule[t];
    uint32_t t2 = big_sigma0(a) + maj(a, b, c);
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

void sha256_init(struct sha256_ctx *ctx) {
  memcpy(ctx->state, kInitial, sizeof ctx->state);
  ctx->n_bytes = 0;
  ctx->n_block = 0;
}

void sha256_update(struct sha256_ctx *ctx, void const *data, size_t len) {
  unsigned char const *bytes = static_cast<unsigned char const *>(data);
  ctx->n_bytes += len;

  // Top up a partly filled block first; whole blocks of DATA are then
  // compressed in place without a copy.
  if (ctx->n_block > 0) {
    size_t n_take = sizeof ctx->block - ctx->n_block;
    if (n_take > len)
      n_take = len;
    memcpy(ctx->block + ctx->n_block, bytes, n_take);
    ctx->n_block += n_take;
    bytes += n_take;
    len -= n_take;
    if (ctx->n_block < sizeof ctx->block)
      return;
    compress(ctx->state, ctx->block);
    ctx->n_block = 0;
  }
  while (len >= sizeof ctx->block) {
    compress(ctx->state, bytes);
    bytes += sizeof ctx->block;
    len -= sizeof ctx->block;
  }
  if (len > 0) {
    memcpy(ctx->block, bytes, len);
    ctx->n_block = len;
  }
}

void sha256_final(struct sha256_ctx *ctx, unsigned char digest[32]) {
  uint64_t n_bits = ctx->n_bytes * 8;

  // Padding: one 1 bit, zeros up to 56 bytes into a block, then the message
  // length in bits as a big-endian 64-bit number; a second block when the
  // length does not fit after the 1 bit.
  ctx->block[ctx->n_block++] = 0x80;
  if (ctx->n_block > 56) {
    memset(ctx->block + ctx->n_block, 0, sizeof ctx->block - ctx->n_block);
    compress(ctx->state, ctx->block);
    ctx->n_block = 0;
  }
  memset(ctx->block + ctx->n_block, 0, 56 - ctx->n_block);
  store_be32(ctx->block + 56, static_cast<uint32_t>(n_bits >> 32));
  store_be32(ctx->block + 60, static_cast<uint32_t>(n_bits));
  compress(ctx->state, ctx->block);
  ctx->n_block = 0;

  for (int i = 0; i < 8; i++)
    store_be32(digest + 4 * i, ctx->state[i]);
}

int sha256_fd(int fd, unsigned char digest[32]) {
  struct sha256_ctx ctx;
  sha256_init(&ctx);

  unsigned char buf[64 * 1024];
  off_t offset = 0;
  for (;;) {
    ssize_t n_read = pread(fd, buf, sizeof buf, offset);
    if (n_read < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (n_read == 0)
      break;
    sha256_update(&ctx, buf, static_cast<size_t>(n_read));
    offset += n_read;
  }
  sha256_final(&ctx, digest);
  return 0;
}
