// A generic, single-threaded hash table of non-null pointers with caller-supplied
// hash, comparison and release functions. The copy engine keeps its copied-inode
// map and its sets of seen and created files in it. Allocation failures come back
// as results (null or -1); the table never prints and never ends the process,
// except on a caller's contract violation, which aborts.
#ifndef TARVEL_HASH_H
#define TARVEL_HASH_H

#include <cstddef>

// When and by how much a table resizes. Fractions are of the bucket count.
struct hash_tuning {
  float shrink_threshold;  // shrink when the used fraction falls below this after a deletion
  float shrink_factor;     // bucket-count factor when shrinking
  float growth_threshold;  // grow when the used fraction exceeds this before an insertion
  float growth_factor;     // bucket-count factor when growing
  bool is_n_buckets;       // sizes are bucket counts (true) or expected entry counts (false)
};
typedef struct hash_tuning Hash_tuning;

struct hash_table;
typedef struct hash_table Hash_table;

// (entry, bucket count) -> bucket index below the bucket count.
typedef size_t (*Hash_hasher)(void const *entry, size_t n_buckets);
// (key, stored entry) -> true when equal.
typedef bool (*Hash_comparator)(void const *key, void const *stored);
// Releases one entry when the table is freed.
typedef void (*Hash_data_freer)(void *entry);

// Never shrink; grow by about 1.414 once more than 80 % of the buckets are used.
extern Hash_tuning const default_tuning;

// New table sized for CANDIDATE entries (or buckets, when TUNING says so). Null
// TUNING, HASHER or COMPARATOR select the defaults (pointer hash, pointer identity);
// DATA_FREER may be null. Returns null when memory runs out, TUNING is invalid or
// the size is too large.
Hash_table *hash_initialize(size_t candidate, Hash_tuning const *tuning, Hash_hasher hasher,
                            Hash_comparator comparator, Hash_data_freer data_freer);

// The stored entry equal to ENTRY, or null.
void *hash_lookup(Hash_table const *table, void const *entry);

// Store ENTRY (non-null, else abort) unless an equal entry is stored. Returns 1 when
// inserted; 0 when an equal one exists (delivered through MATCHED_ENT when that is
// not null; the table is unchanged); -1 when memory runs out or the table cannot grow.
int hash_insert_if_absent(Hash_table *table, void const *entry, void const **matched_ent);

// The stored entry after the call: the equal entry already there, or ENTRY itself.
// Null when memory runs out.
void *hash_insert(Hash_table *table, void const *entry);

// Remove and return the stored entry equal to ENTRY (not released), or null.
void *hash_delete(Hash_table *table, void const *entry);

// Call the data freer on every entry, then release the table. A null TABLE is ignored.
void hash_free(Hash_table *table);

// Read-only counters, for tests and diagnostics.
size_t hash_get_n_buckets(Hash_table const *table);
size_t hash_get_n_buckets_used(Hash_table const *table);
size_t hash_get_n_entries(Hash_table const *table);

// The allocator calls behind every table and chain cell; tests swap them to make
// allocations fail. Release always goes through free().
struct hash_memory_calls {
  void *(*malloc)(size_t size);
  void *(*calloc)(size_t count, size_t size);
};
extern struct hash_memory_calls hash_memory_calls;

#endif
