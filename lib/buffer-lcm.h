// Choosing a transfer-buffer size that suits two files at once, so that every
// read and every write is a whole number of each file's preferred blocks.
#ifndef TARVEL_BUFFER_LCM_H
#define TARVEL_BUFFER_LCM_H

#include <cstddef>

// The least common multiple of A and B when it is at most LCM_MAX; otherwise
// A (or B when A is 0, or 8192 when both are 0), cut down to LCM_MAX.
size_t buffer_lcm(size_t a, size_t b, size_t lcm_max);

#endif
