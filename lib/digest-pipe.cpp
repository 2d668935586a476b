// The hashing thread and the ring of buffers it shares with the copy.
#include "digest-pipe.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

char *block_at(digest_pipe *pipe, unsigned i) {
  return pipe->buffers.get() + i * digest_pipe_block_size;
}

// The thread: hash the blocks in the order they were handed over until the
// pipe closes and none is left. Each block is hashed outside the lock, so the
// caller meanwhile fills the next one.
void *hash_blocks(void *arg) {
  digest_pipe *pipe = static_cast<digest_pipe *>(arg);
  // A name of its own, for the process lists, and for the tests that make
  // sure it ended.
  pthread_setname_np(pthread_self(), "tarvel-digest");
  pthread_mutex_lock(&pipe->lock);
  for (;;) {
    while (pipe->queued == 0 && !pipe->closing) {
      pthread_cond_wait(&pipe->changed, &pipe->lock);
    }
    if (pipe->queued == 0) {
      break;
    }
    unsigned const i = pipe->next_hash;
    size_t const n = pipe->lengths[i];
    pthread_mutex_unlock(&pipe->lock);
    sha256_update(pipe->ctx, block_at(pipe, i), n);
    pthread_mutex_lock(&pipe->lock);
    pipe->next_hash = (i + 1) % digest_pipe_blocks;
    pipe->queued--;
    pthread_cond_signal(&pipe->changed);
  }
  pthread_mutex_unlock(&pipe->lock);
  return nullptr;
}

}  // namespace

int (*digest_pipe_create_thread)(pthread_t *, pthread_attr_t const *, void *(*)(void *),
                                 void *) = pthread_create;

void digest_pipe_start(digest_pipe *pipe, sha256_ctx *ctx) {
  pipe->ctx = ctx;
  pipe->buffers.reset(static_cast<char *>(xnmalloc(digest_pipe_blocks, digest_pipe_block_size)));
  // The thread takes the mask in force when it is made: with every signal
  // blocked there, a signal is handled by the copy's thread, whose calls it
  // may interrupt, as in a run without the pipe.
  sigset_t all;
  sigset_t old_mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  pipe->threaded = digest_pipe_create_thread(&pipe->thread, nullptr, hash_blocks, pipe) == 0;
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

char *digest_pipe_block(digest_pipe *pipe) {
  if (!pipe->threaded) {
    return block_at(pipe, 0);
  }
  // The buffers handed over and not yet hashed are the ones before
  // next_fill in the ring, so next_fill is free while any is.
  pthread_mutex_lock(&pipe->lock);
  while (pipe->queued == digest_pipe_blocks) {
    pthread_cond_wait(&pipe->changed, &pipe->lock);
  }
  unsigned const i = pipe->next_fill;
  pthread_mutex_unlock(&pipe->lock);
  return block_at(pipe, i);
}

void digest_pipe_hash(digest_pipe *pipe, size_t n) {
  if (!pipe->threaded) {
    sha256_update(pipe->ctx, block_at(pipe, 0), n);
    return;
  }
  pthread_mutex_lock(&pipe->lock);
  pipe->lengths[pipe->next_fill] = n;
  pipe->next_fill = (pipe->next_fill + 1) % digest_pipe_blocks;
  pipe->queued++;
  pthread_cond_signal(&pipe->changed);
  pthread_mutex_unlock(&pipe->lock);
}

void digest_pipe_finish(digest_pipe *pipe) {
  if (!pipe->threaded) {
    return;
  }
  pthread_mutex_lock(&pipe->lock);
  pipe->closing = true;
  pthread_cond_signal(&pipe->changed);
  pthread_mutex_unlock(&pipe->lock);
  pthread_join(pipe->thread, nullptr);
  pipe->threaded = false;
}

int digest_pipe_fd(int fd, unsigned char digest[32]) {
  struct sha256_ctx ctx;
  if (sha256_init(&ctx) != 0) {
    return -1;
  }
  digest_pipe pipe;
  digest_pipe_start(&pipe, &ctx);
  off_t offset = 0;
  for (;;) {
    char *block = digest_pipe_block(&pipe);
    ssize_t n_read = pread(fd, block, digest_pipe_block_size, offset);
    if (n_read < 0) {
      if (errno == EINTR) {
        continue;
      }
      int const read_errno = errno;
      digest_pipe_finish(&pipe);
      errno = read_errno;
      return -1;
    }
    if (n_read == 0) {
      break;
    }
    digest_pipe_hash(&pipe, static_cast<size_t>(n_read));
    offset += n_read;
  }
  digest_pipe_finish(&pipe);
  sha256_final(&ctx, digest);
  return 0;
}

digest_pipe::~digest_pipe() {
  digest_pipe_finish(this);
}
