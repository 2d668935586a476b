// Allocators that end the process instead of returning a null pointer.
#include "xmalloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

void *xmalloc(size_t n) {
  void *p = malloc(n);
  if (p == nullptr && n != 0)
    xalloc_die();
  return p;
}

void *xzalloc(size_t n) {
  return xcalloc(n, 1);
}

void *xcalloc(size_t n, size_t s) {
  void *p = calloc(n, s);
  if (p == nullptr && n != 0 && s != 0)
    xalloc_die();
  return p;
}

void *xrealloc(void *p, size_t n) {
  if (n == 0 && p != nullptr) {
    free(p);
    return nullptr;
  }
  p = realloc(p, n);
  if (p == nullptr && n != 0)
    xalloc_die();
  return p;
}

void *xnmalloc(size_t n, size_t s) {
  if (s != 0 && n > SIZE_MAX / s)
    xalloc_die();
  return xmalloc(n * s);
}

void *xmemdup(void const *p, size_t n) {
  return memcpy(xmalloc(n), p, n);
}

char *xstrdup(char const *s) {
  return static_cast<char *>(xmemdup(s, strlen(s) + 1));
}

// Memory for C++ containers and new-expressions runs out the same way as
// everything else: one diagnostic and status 1, never an exception.
namespace {
struct new_handler_installer {
  new_handler_installer() {
    std::set_new_handler([] { xalloc_die(); });
  }
} const install_new_handler;
}  // namespace
