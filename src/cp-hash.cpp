// The copied-inode map, kept in one process-wide hash table.
#include "cp-hash.h"

#include <cstdlib>

#include "hash.h"
#include "xalloc-die.h"
#include "xmalloc.h"

// Expected number of entries when the map is created.
enum { INITIAL_TABLE_SIZE = 103 };

static Hash_table *src_to_dest;

// The device is left out: inode numbers alone spread well, and equal inodes on two
// devices are rare enough to share a bucket.
size_t src_to_dest_hash(void const *x, size_t table_size) {
  Src_to_dest const *p = static_cast<Src_to_dest const *>(x);
  return p->st_ino % table_size;
}

bool src_to_dest_compare(void const *x, void const *y) {
  Src_to_dest const *a = static_cast<Src_to_dest const *>(x);
  Src_to_dest const *b = static_cast<Src_to_dest const *>(y);
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev;
}

void src_to_dest_free(void *x) {
  Src_to_dest *a = static_cast<Src_to_dest *>(x);
  free(a->name);
  free(a);
}

void hash_init(void) {
  src_to_dest = hash_initialize(INITIAL_TABLE_SIZE, nullptr, src_to_dest_hash, src_to_dest_compare,
                                src_to_dest_free);
  if (src_to_dest == nullptr)
    xalloc_die();
}

char const *remember_copied(char const *name, ino_t ino, dev_t dev) {
  Src_to_dest *ent = static_cast<Src_to_dest *>(xmalloc(sizeof *ent));
  ent->name = xstrdup(name);
  ent->st_ino = ino;
  ent->st_dev = dev;

  Src_to_dest *ent_from_table = static_cast<Src_to_dest *>(hash_insert(src_to_dest, ent));
  if (ent_from_table == nullptr)
    xalloc_die();

  if (ent_from_table == ent)
    return nullptr;

  // The pair was mapped already: the first name stays.
  src_to_dest_free(ent);
  return ent_from_table->name;
}

char *src_to_dest_lookup(ino_t ino, dev_t dev) {
  Src_to_dest probe;
  probe.st_ino = ino;
  probe.st_dev = dev;
  probe.name = nullptr;
  Src_to_dest const *ent = static_cast<Src_to_dest const *>(hash_lookup(src_to_dest, &probe));
  return ent ? ent->name : nullptr;
}

void forget_created(ino_t ino, dev_t dev) {
  Src_to_dest probe;
  probe.st_ino = ino;
  probe.st_dev = dev;
  probe.name = nullptr;
  Src_to_dest *ent = static_cast<Src_to_dest *>(hash_delete(src_to_dest, &probe));
  if (ent)
    src_to_dest_free(ent);
}

void forget_all(void) {
  hash_free(src_to_dest);
  src_to_dest = nullptr;
}
