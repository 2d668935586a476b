// Entries of the file sets: a file name with the inode and device it named, how they
// are made, and the hash, comparison and release functions the sets hand to the hash
// table.
#ifndef TARVEL_HASH_TRIPLE_H
#define TARVEL_HASH_TRIPLE_H

#include <sys/types.h>

#include <cstddef>

struct F_triple {
  char const *name;  // borrowed from the caller, in a set as in a look-up probe
  ino_t st_ino;
  dev_t st_dev;
};

// Bucket index from the name and the inode (X is an F_triple).
size_t triple_hash(void const *x, size_t table_size);

// Bucket index from the inode alone, so every spelling of a name lands together.
size_t triple_hash_no_name(void const *x, size_t table_size);

// Same inode and device, and names of the same directory entry (same_name, which
// reads file status and ends the process when a directory cannot be examined).
bool triple_compare(void const *x, void const *y);

// Same inode and device, and byte-for-byte equal names.
bool triple_compare_ino_str(void const *x, void const *y);

// A new triple of NAME (borrowed), INO and DEV, to be stored in a set and freed
// with triple_free. Memory exhaustion ends the process.
F_triple *triple_new(char const *name, ino_t ino, dev_t dev);

// Free a triple made by triple_new; its name is not the triple's own.
void triple_free(void *x);

#endif
