// The SHA-256 digest through the system's nettle library, loaded on first use,
// and the digest of a whole regular file read through its descriptor.
#include "sha256.h"

#include <dlfcn.h>
#include <nettle/nettle-meta.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The library's run-time name: the soname its package (libnettle8) installs.
constexpr char kLibrary[] = "libnettle.so.8";

// The library's SHA-256 descriptor, or null when the library cannot be loaded
// or is not the one this program was built for.
struct nettle_hash const *load_sha256_hash() {
  void *library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return nullptr;
  auto const *found = static_cast<struct nettle_hash const *>(dlsym(library, "nettle_sha256"));
  // A descriptor whose context would not fit in sha256_ctx, or that digests
  // something else, is not used.
  if (found == nullptr || found->digest_size != 32 ||
      found->context_size > sizeof(sha256_ctx::library_state))
    return nullptr;
  return found;
}

// Linking the library would map it and bind its symbols at every start-up, a
// cost that 300 single invocations measure clearly, although most runs record
// no digest. It is loaded instead when the first digest starts, at most once
// (a function-local static, even with several threads), and stays loaded for
// the rest of the run.
struct nettle_hash const *sha256_hash() {
  static struct nettle_hash const *const hash = load_sha256_hash();
  return hash;
}

}  // namespace

int sha256_init(struct sha256_ctx *ctx) {
  struct nettle_hash const *hash = sha256_hash();
  if (hash == nullptr) {
    errno = ELIBACC;
    return -1;
  }
  hash->init(ctx->library_state);
  return 0;
}

void sha256_update(struct sha256_ctx *ctx, void const *data, size_t len) {
  // sha256_init succeeded before, so the descriptor is there.
  sha256_hash()->update(ctx->library_state, len, static_cast<uint8_t const *>(data));
}

void sha256_final(struct sha256_ctx *ctx, unsigned char digest[32]) {
  sha256_hash()->digest(ctx->library_state, 32, digest);
}

int sha256_fd(int fd, unsigned char digest[32]) {
  struct sha256_ctx ctx;
  if (sha256_init(&ctx) != 0)
    return -1;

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
