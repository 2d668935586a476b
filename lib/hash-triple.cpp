// Hash and comparison functions for (name, inode, device) triples.
#include "hash-triple.h"

#include <cstdlib>
#include <cstring>

#include "hash-pjw.h"
#include "same.h"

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
  free(x);
}
