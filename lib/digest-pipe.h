// A SHA-256 digest made in a second thread while the caller goes on with its
// own work: the regular-file copy (src/copy-data.cpp) reads and writes a large
// file's data through a small ring of buffers and hands each block, once it
// is written, to the thread that hashes it, so that moving block k+1 overlaps
// hashing block k; a large copy that must be read back for its digest is read
// the same way. Where no thread can be started, the blocks are hashed at once
// in the caller's thread instead.
#ifndef TARVEL_DIGEST_PIPE_H
#define TARVEL_DIGEST_PIPE_H

#include <pthread.h>

#include <cstddef>
#include <memory>

#include "sha256.h"
#include "xmalloc.h"

// How many buffers the ring holds: one being filled while the others wait
// for the hashing thread or are being hashed.
constexpr unsigned digest_pipe_blocks = 3;

// The size of each: large enough that handing a block over costs next to
// nothing beside hashing it (copies of 1 GiB in blocks of 256 KiB took about
// 7 % longer), small enough that the ring stays a few MiB.
constexpr size_t digest_pipe_block_size = 1 << 20;

// The ring, the thread and the digest they feed. Between digest_pipe_start
// and digest_pipe_finish the digest belongs to the hashing thread; the
// destructor finishes a pipe that is still running, so every way out of the
// caller joins the thread.
struct digest_pipe {
  struct sha256_ctx *ctx = nullptr;
  std::unique_ptr<char, free_deleter> buffers;
  pthread_t thread;
  bool threaded = false;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  // Signalled when a block is handed over, when one is hashed, and at the end.
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  size_t lengths[digest_pipe_blocks] = {};
  // The buffer the caller fills next, the one the thread hashes next, and how
  // many are handed over and not yet hashed; all under LOCK.
  unsigned next_fill = 0;
  unsigned next_hash = 0;
  unsigned queued = 0;
  bool closing = false;

  digest_pipe() = default;
  digest_pipe(digest_pipe const &) = delete;
  digest_pipe &operator=(digest_pipe const &) = delete;
  ~digest_pipe();
};

// The thread creation behind digest_pipe_start (pthread_create); tests swap
// it to stand in for a system that refuses another thread.
extern int (*digest_pipe_create_thread)(pthread_t *thread, pthread_attr_t const *attr,
                                        void *(*start)(void *), void *arg);

// Start PIPE hashing into CTX, already started with sha256_init, the blocks
// handed to it, in a thread of its own with all signals blocked, so that they
// reach the caller's thread. When the thread cannot be started,
// digest_pipe_hash hashes each block itself. Prints nothing.
void digest_pipe_start(struct digest_pipe *pipe, struct sha256_ctx *ctx);

// The buffer of digest_pipe_block_size bytes to fill next, once the hashing
// thread is done with what it held; it stays the caller's until
// digest_pipe_hash.
char *digest_pipe_block(struct digest_pipe *pipe);

// Hand over the first N bytes of the buffer from digest_pipe_block, to be
// hashed after every block handed over before it.
void digest_pipe_hash(struct digest_pipe *pipe, size_t n);

// Wait until every block handed over is hashed and join the thread: CTX then
// holds them all, and is the caller's again. Once finished, a pipe does
// nothing more here.
void digest_pipe_finish(struct digest_pipe *pipe);

// Digest of the whole content of the regular file open on FD, as sha256_fd
// makes it (pread from offset 0 to the end, the descriptor's offset left
// alone), each block hashed in the second thread while the next is read.
// Returns 0, or -1 with errno set (ELIBACC: the library cannot be loaded).
int digest_pipe_fd(int fd, unsigned char digest[32]);

#endif
