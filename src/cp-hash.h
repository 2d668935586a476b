// The copied-inode map: one process-wide table from a source file's inode and device
// to the name of the copy made from it. The front end creates it before the first
// copy; the engine consults it for hard links and forgets a failed source's entry.
#ifndef TARVEL_CP_HASH_H
#define TARVEL_CP_HASH_H

#include <sys/types.h>

#include <cstddef>

// One map entry; the name is the entry's own copy.
struct Src_to_dest {
  ino_t st_ino;
  dev_t st_dev;
  char *name;
};

// Create the map. Memory exhaustion ends the process.
void hash_init(void);

// Null when (INO, DEV) was not yet mapped (a copy of NAME is now stored); otherwise
// the name stored earlier, owned by the map, and NAME is not stored. Memory
// exhaustion ends the process.
char const *remember_copied(char const *name, ino_t ino, dev_t dev);

// The name stored for (INO, DEV), or null.
char *src_to_dest_lookup(ino_t ino, dev_t dev);

// Remove and free the entry for (INO, DEV), if there is one.
void forget_created(ino_t ino, dev_t dev);

// Free the whole map with its entries.
void forget_all(void);

// The functions the map hands to the hash table: bucket from the inode alone,
// equality of inode and device, release of name and entry.
size_t src_to_dest_hash(void const *x, size_t table_size);
bool src_to_dest_compare(void const *x, void const *y);
void src_to_dest_free(void *x);

#endif
