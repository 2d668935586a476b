// A transfer-buffer size that is a whole number of both files' preferred blocks.
#include "buffer-lcm.h"

size_t buffer_lcm(size_t a, size_t b, size_t lcm_max) {
  size_t size;
  if (a == 0) {
    size = b ? b : 8192;
  } else {
    if (b != 0) {
      size_t n = a;
      size_t m = b;
      size_t r;
      while ((r = m % n) != 0) {
        m = n;
        n = r;
      }
      // Sizes 4096 and 6144 give n = 2048, q = 2 and lcm = 12288.
      size_t q = a / n;
      size_t lcm = q * b;
      // The division catches a product that wrapped around.
      if (lcm <= lcm_max && lcm / b == q) {
        return lcm;
      }
    }
    size = a;
  }
  return size <= lcm_max ? size : lcm_max;
}
