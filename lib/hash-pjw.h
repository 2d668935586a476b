// The string hash used by the file sets' hash functions.
#ifndef TARVEL_HASH_PJW_H
#define TARVEL_HASH_PJW_H

#include <cstddef>

// Bucket index below TABLESIZE (non-zero) for the NUL-terminated STRING; the
// empty string gives 0.
size_t hash_pjw(char const *string, size_t tablesize);

#endif
