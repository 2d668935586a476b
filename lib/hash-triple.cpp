// Making, hashing, comparing and freeing (name, inode, device) triples.
#include "hash-triple.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "hash-pjw.h"
#include "same.h"
#include "xalloc-die.h"

namespace {

// Triples are made in blocks, not one allocation each: a set of created destinations
// holds a triple for every placed file, and an allocation of its own would cost a
// third more than the triple. A block is aligned to its size, so a triple finds its
// block from its own address; the block goes with its last triple.
constexpr size_t kBlockSize = 32 * 1024;

struct triple_block {
  size_t live;  // triples made here and not freed yet
  size_t made;  // slots handed out
  F_triple triples[(kBlockSize - 2 * sizeof(size_t)) / sizeof(F_triple)];
};
static_assert(sizeof(triple_block) <= kBlockSize);

// The block new triples come from; null before the first.
triple_block *current_block;

triple_block *block_of(void *triple) {
  return reinterpret_cast<triple_block *>(reinterpret_cast<uintptr_t>(triple) &
                                          ~uintptr_t{kBlockSize - 1});
}

}  // namespace

F_triple *triple_new(char const *name, ino_t ino, dev_t dev) {
  if (current_block == nullptr || current_block->made == std::size(current_block->triples)) {
    // The full block is left to its triples: the last one freed gives it back.
    triple_block *block = static_cast<triple_block *>(aligned_alloc(kBlockSize, kBlockSize));
    if (block == nullptr)
      xalloc_die();
    current_block = block;
    current_block->live = 0;
    current_block->made = 0;
  }
  F_triple *triple = &current_block->triples[current_block->made++];
  current_block->live++;
  triple->name = name;
  triple->st_ino = ino;
  triple->st_dev = dev;
  return triple;
}

size_t triple_hash(void const *x, size_t table_size) {
  F_triple const *p = static_cast<F_triple const *>(x);
  size_t h = hash_pjw(p->name, table_size);
  // The inode separates hard links that were reached under one name.
  h ^= p->st_ino;
  return h % table_size;
}

size_t triple_hash_no_name(void const *x, size_t table_size) {
  F_triple const *p = static_cast<F_triple const *>(x);
  return p->st_ino % table_size;
}

// The name test is last: same_name may read file status, and it runs only for two
// triples of the same file.
bool triple_compare(void const *x, void const *y) {
  F_triple const *a = static_cast<F_triple const *>(x);
  F_triple const *b = static_cast<F_triple const *>(y);
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev && same_name(a->name, b->name);
}

bool triple_compare_ino_str(void const *x, void const *y) {
  F_triple const *a = static_cast<F_triple const *>(x);
  F_triple const *b = static_cast<F_triple const *>(y);
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev && strcmp(a->name, b->name) == 0;
}

void triple_free(void *x) {
  triple_block *block = block_of(x);
  if (--block->live != 0)
    return;
  // The block new triples come from starts over instead.
  if (block == current_block)
    block->made = 0;
  else
    free(block);
}
