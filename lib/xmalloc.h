// Allocators that never return a null pointer for a non-zero request: they end
// the process with "memory exhausted" instead (xalloc_die).
#ifndef TARVEL_XMALLOC_H
#define TARVEL_XMALLOC_H

#include <cstddef>
#include <cstdlib>

#include "xalloc-die.h"

void *xmalloc(size_t n);
void *xzalloc(size_t n);
void *xcalloc(size_t n, size_t s);
// As realloc; xrealloc(p, 0) with a non-null P frees P and returns null.
void *xrealloc(void *p, size_t n);
// An array of N elements of S bytes; an overflowing product is exhaustion.
void *xnmalloc(size_t n, size_t s);
void *xmemdup(void const *p, size_t n);
char *xstrdup(char const *s);

// Releases with free() what a std::unique_ptr holds: the owner of a block
// from these allocators, or from any call that returns malloc'd memory.
struct free_deleter {
  void operator()(void *p) const { free(p); }
};

#endif
