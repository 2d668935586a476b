// Recording and asking about (name, inode, device) triples in a file set.
#include "file-set.h"

#include "hash-triple.h"
#include "xalloc-die.h"

namespace {

// The stored triple equal to FILE with the inode and device of STATS, or null.
F_triple const *find_file(Hash_table const *ht, char const *file, struct stat const *stats) {
  F_triple const probe = {file, stats->st_ino, stats->st_dev};
  return static_cast<F_triple const *>(hash_lookup(ht, &probe));
}

}  // namespace

void record_file(Hash_table *ht, char const *file, struct stat const *stats) {
  if (ht == nullptr)
    return;

  F_triple *ent = triple_new(file, stats->st_ino, stats->st_dev);
  F_triple *ent_from_table = static_cast<F_triple *>(hash_insert(ht, ent));
  if (ent_from_table == nullptr)
    xalloc_die();
  // An equal triple was recorded earlier; it stays, the new one goes.
  if (ent_from_table != ent)
    triple_free(ent);
}

bool seen_file(Hash_table const *ht, char const *file, struct stat const *stats) {
  return ht != nullptr && find_file(ht, file, stats) != nullptr;
}
