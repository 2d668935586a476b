// Separate chaining in which the first entry of every chain lives in the bucket array
// itself, so a lookup of a present entry touches one bucket and most entries need no
// allocation. Released overflow cells go to a per-table free list and are reused.
#include "hash.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

// One chain cell. A null DATA in a bucket-array cell means the bucket is empty.
struct hash_entry {
  void *data;
  struct hash_entry *next;
};

struct hash_table {
  struct hash_entry *bucket;
  struct hash_entry const *bucket_limit;
  size_t n_buckets;
  size_t n_buckets_used;
  size_t n_entries;
  Hash_tuning const *tuning;
  Hash_hasher hasher;
  Hash_comparator comparator;
  Hash_data_freer data_freer;
  struct hash_entry *free_entry_list;
};

Hash_tuning const default_tuning = {
    0.0f,    // shrink_threshold
    1.0f,    // shrink_factor
    0.8f,    // growth_threshold
    1.414f,  // growth_factor
    false,   // is_n_buckets
};

struct hash_memory_calls hash_memory_calls = {malloc, calloc};

size_t hash_get_n_buckets(Hash_table const *table) {
  return table->n_buckets;
}

size_t hash_get_n_buckets_used(Hash_table const *table) {
  return table->n_buckets_used;
}

size_t hash_get_n_entries(Hash_table const *table) {
  return table->n_entries;
}

static size_t const size_width = CHAR_BIT * sizeof(size_t);

static size_t rotate_right(size_t value, unsigned int bits) {
  return (value >> bits) | (value << (size_width - bits));
}

// Pointers are usually aligned, so their low bits carry little; rotate them away.
static size_t raw_hasher(void const *data, size_t n) {
  return rotate_right(reinterpret_cast<uintptr_t>(data), 3) % n;
}

static bool raw_comparator(void const *a, void const *b) {
  return a == b;
}

// True when TABLE's tuning is sound. An unsound record is replaced by the default one,
// so the table keeps working with known-good settings.
static bool check_tuning(Hash_table *table) {
  Hash_tuning const *tuning = table->tuning;
  if (tuning == &default_tuning)
    return true;

  // Keeps thresholds away from the edges, where float rounding could make a resize
  // loop forever or never happen.
  float const epsilon = 0.1f;
  if (epsilon < tuning->growth_threshold && tuning->growth_threshold < 1 - epsilon &&
      1 + epsilon < tuning->growth_factor && 0 <= tuning->shrink_threshold &&
      tuning->shrink_threshold + epsilon < tuning->shrink_factor && tuning->shrink_factor <= 1 &&
      tuning->shrink_threshold + epsilon < tuning->growth_threshold)
    return true;

  table->tuning = &default_tuning;
  return false;
}

// Trial division by odd divisors; CANDIDATE is odd and at least 11.
static bool is_prime(size_t candidate) {
  size_t divisor = 3;
  size_t square = divisor * divisor;
  while (square < candidate && candidate % divisor != 0) {
    // (d + 2)^2 = d^2 + 4 (d + 1)
    divisor++;
    square += 4 * divisor;
    divisor++;
  }
  return candidate % divisor != 0;
}

static size_t next_prime(size_t candidate) {
  if (candidate < 10)
    candidate = 10;
  candidate |= 1;
  while (candidate != SIZE_MAX && !is_prime(candidate))
    candidate += 2;
  return candidate;
}

// The largest bucket count whose array size in bytes cannot overflow.
static size_t const max_buckets = SIZE_MAX / sizeof(struct hash_entry);

// Bucket count for a requested size, or 0 when the size is too large.
static size_t compute_bucket_size(size_t candidate, Hash_tuning const *tuning) {
  if (!tuning->is_n_buckets) {
    float new_candidate = static_cast<float>(candidate) / tuning->growth_threshold;
    if (static_cast<float>(SIZE_MAX) <= new_candidate)
      return 0;
    candidate = static_cast<size_t>(new_candidate);
  }
  // Refused before the prime search, which would otherwise crawl through huge values.
  if (candidate > max_buckets)
    return 0;
  candidate = next_prime(candidate);
  if (candidate > max_buckets)
    return 0;
  return candidate;
}

Hash_table *hash_initialize(size_t candidate, Hash_tuning const *tuning, Hash_hasher hasher,
                            Hash_comparator comparator, Hash_data_freer data_freer) {
  if (hasher == nullptr)
    hasher = raw_hasher;
  if (comparator == nullptr)
    comparator = raw_comparator;

  Hash_table *table = static_cast<Hash_table *>(hash_memory_calls.malloc(sizeof *table));
  if (table == nullptr)
    return nullptr;

  if (tuning == nullptr)
    tuning = &default_tuning;
  table->tuning = tuning;
  if (!check_tuning(table))
    goto fail;

  table->n_buckets = compute_bucket_size(candidate, tuning);
  if (table->n_buckets == 0)
    goto fail;

  table->bucket = static_cast<struct hash_entry *>(
      hash_memory_calls.calloc(table->n_buckets, sizeof *table->bucket));
  if (table->bucket == nullptr)
    goto fail;
  table->bucket_limit = table->bucket + table->n_buckets;
  table->n_buckets_used = 0;
  table->n_entries = 0;
  table->hasher = hasher;
  table->comparator = comparator;
  table->data_freer = data_freer;
  table->free_entry_list = nullptr;
  return table;

fail:
  free(table);
  return nullptr;
}

// The bucket of ENTRY. A hasher answering out of range would corrupt memory: stop.
static struct hash_entry *safe_hasher(Hash_table const *table, void const *entry) {
  size_t n = table->hasher(entry, table->n_buckets);
  if (!(n < table->n_buckets))
    abort();
  return table->bucket + n;
}

// A chain cell from the free list, or a newly allocated one; null when memory runs out.
static struct hash_entry *allocate_entry(Hash_table *table) {
  struct hash_entry *new_entry;
  if (table->free_entry_list) {
    new_entry = table->free_entry_list;
    table->free_entry_list = new_entry->next;
  } else {
    new_entry = static_cast<struct hash_entry *>(hash_memory_calls.malloc(sizeof *new_entry));
  }
  return new_entry;
}

static void free_entry(Hash_table *table, struct hash_entry *entry) {
  entry->data = nullptr;
  entry->next = table->free_entry_list;
  table->free_entry_list = entry;
}

static bool entries_equal(Hash_table const *table, void const *key, void const *stored) {
  return key == stored || table->comparator(key, stored);
}

// The stored entry equal to ENTRY, or null; *BUCKET_HEAD receives ENTRY's bucket. With
// DELETE, a found entry is also unlinked (its cell kept in the array or freed).
static void *hash_find_entry(Hash_table *table, void const *entry, struct hash_entry **bucket_head,
                             bool delete_it) {
  struct hash_entry *bucket = safe_hasher(table, entry);
  *bucket_head = bucket;

  if (bucket->data == nullptr)
    return nullptr;

  if (entries_equal(table, entry, bucket->data)) {
    void *data = bucket->data;
    if (delete_it) {
      if (bucket->next) {
        struct hash_entry *second = bucket->next;
        *bucket = *second;
        free_entry(table, second);
      } else {
        bucket->data = nullptr;
      }
    }
    return data;
  }

  for (struct hash_entry *cursor = bucket; cursor->next; cursor = cursor->next) {
    if (entries_equal(table, entry, cursor->next->data)) {
      void *data = cursor->next->data;
      if (delete_it) {
        struct hash_entry *found = cursor->next;
        cursor->next = found->next;
        free_entry(table, found);
      }
      return data;
    }
  }
  return nullptr;
}

void *hash_lookup(Hash_table const *table, void const *entry) {
  struct hash_entry const *bucket = safe_hasher(table, entry);
  if (bucket->data == nullptr)
    return nullptr;
  for (struct hash_entry const *cursor = bucket; cursor; cursor = cursor->next)
    if (entries_equal(table, entry, cursor->data))
      return cursor->data;
  return nullptr;
}

// Move every entry of SRC into DST. With SAFE only the overflow cells move, which
// needs no allocation; the first-cell entries stay in SRC. Returns false when a cell
// could not be allocated; the entries are then split between the two tables.
static bool transfer_entries(Hash_table *dst, Hash_table *src, bool safe) {
  for (struct hash_entry *bucket = src->bucket; bucket < src->bucket_limit; bucket++) {
    if (bucket->data == nullptr)
      continue;

    // Overflow cells are relinked as they are, never reallocated.
    struct hash_entry *next;
    for (struct hash_entry *cursor = bucket->next; cursor; cursor = next) {
      void *data = cursor->data;
      struct hash_entry *new_bucket = safe_hasher(dst, data);
      next = cursor->next;
      if (new_bucket->data) {
        cursor->next = new_bucket->next;
        new_bucket->next = cursor;
      } else {
        new_bucket->data = data;
        dst->n_buckets_used++;
        free_entry(dst, cursor);
      }
    }
    bucket->next = nullptr;
    if (safe)
      continue;

    void *data = bucket->data;
    struct hash_entry *new_bucket = safe_hasher(dst, data);
    if (new_bucket->data) {
      struct hash_entry *new_entry = allocate_entry(dst);
      if (new_entry == nullptr)
        return false;
      new_entry->data = data;
      new_entry->next = new_bucket->next;
      new_bucket->next = new_entry;
    } else {
      new_bucket->data = data;
      dst->n_buckets_used++;
    }
    bucket->data = nullptr;
    src->n_buckets_used--;
  }
  return true;
}

// Give TABLE the bucket count computed for CANDIDATE. Returns false when memory runs
// out; TABLE then holds the same entries with the same bucket array as before.
static bool hash_rehash(Hash_table *table, size_t candidate) {
  size_t new_size = compute_bucket_size(candidate, table->tuning);
  if (new_size == 0)
    return false;
  if (new_size == table->n_buckets)
    return true;

  Hash_table storage;
  Hash_table *new_table = &storage;
  new_table->bucket = static_cast<struct hash_entry *>(
      hash_memory_calls.calloc(new_size, sizeof *new_table->bucket));
  if (new_table->bucket == nullptr)
    return false;
  new_table->n_buckets = new_size;
  new_table->bucket_limit = new_table->bucket + new_size;
  new_table->n_buckets_used = 0;
  new_table->n_entries = 0;
  new_table->tuning = table->tuning;
  new_table->hasher = table->hasher;
  new_table->comparator = table->comparator;
  new_table->data_freer = table->data_freer;
  // Shared, so cells freed while moving are at hand for entries that need one.
  new_table->free_entry_list = table->free_entry_list;

  if (transfer_entries(new_table, table, false)) {
    free(table->bucket);
    table->bucket = new_table->bucket;
    table->bucket_limit = new_table->bucket_limit;
    table->n_buckets = new_table->n_buckets;
    table->n_buckets_used = new_table->n_buckets_used;
    table->free_entry_list = new_table->free_entry_list;
    return true;
  }

  // Undo. Moving the overflow cells back first fills the free list with enough cells
  // for the first-cell entries, so the second pass cannot need new memory.
  table->free_entry_list = new_table->free_entry_list;
  if (!(transfer_entries(table, new_table, true) && transfer_entries(table, new_table, false)))
    abort();
  free(new_table->bucket);
  return false;
}

int hash_insert_if_absent(Hash_table *table, void const *entry, void const **matched_ent) {
  if (entry == nullptr)
    abort();

  struct hash_entry *bucket;
  void *data = hash_find_entry(table, entry, &bucket, false);
  if (data != nullptr) {
    if (matched_ent)
      *matched_ent = data;
    return 0;
  }

  if (table->n_buckets_used > table->tuning->growth_threshold * table->n_buckets) {
    // The tuning is checked again in case the caller changed it behind the table.
    check_tuning(table);
    if (table->n_buckets_used > table->tuning->growth_threshold * table->n_buckets) {
      Hash_tuning const *tuning = table->tuning;
      float candidate = tuning->is_n_buckets
                            ? table->n_buckets * tuning->growth_factor
                            : table->n_buckets * tuning->growth_factor * tuning->growth_threshold;
      if (static_cast<float>(SIZE_MAX) <= candidate)
        return -1;
      if (!hash_rehash(table, static_cast<size_t>(candidate)))
        return -1;
      if (hash_find_entry(table, entry, &bucket, false) != nullptr)
        abort();
    }
  }

  if (bucket->data) {
    struct hash_entry *new_entry = allocate_entry(table);
    if (new_entry == nullptr)
      return -1;
    new_entry->data = const_cast<void *>(entry);
    new_entry->next = bucket->next;
    bucket->next = new_entry;
  } else {
    bucket->data = const_cast<void *>(entry);
    table->n_buckets_used++;
  }
  table->n_entries++;
  return 1;
}

void *hash_insert(Hash_table *table, void const *entry) {
  void const *matched_ent;
  int err = hash_insert_if_absent(table, entry, &matched_ent);
  if (err == -1)
    return nullptr;
  return const_cast<void *>(err == 0 ? matched_ent : entry);
}

void *hash_delete(Hash_table *table, void const *entry) {
  struct hash_entry *bucket;
  void *data = hash_find_entry(table, entry, &bucket, true);
  if (data == nullptr)
    return nullptr;

  table->n_entries--;
  if (bucket->data == nullptr) {
    table->n_buckets_used--;
    if (table->n_buckets_used < table->tuning->shrink_threshold * table->n_buckets) {
      check_tuning(table);
      if (table->n_buckets_used < table->tuning->shrink_threshold * table->n_buckets) {
        Hash_tuning const *tuning = table->tuning;
        size_t candidate =
            static_cast<size_t>(tuning->is_n_buckets ? table->n_buckets * tuning->shrink_factor
                                                     : table->n_buckets * tuning->shrink_factor *
                                                           tuning->growth_threshold);
        if (!hash_rehash(table, candidate)) {
          // Memory is short: give back the spare cells at least.
          struct hash_entry *cursor = table->free_entry_list;
          while (cursor) {
            struct hash_entry *next = cursor->next;
            free(cursor);
            cursor = next;
          }
          table->free_entry_list = nullptr;
        }
      }
    }
  }
  return data;
}

void hash_free(Hash_table *table) {
  if (table == nullptr)
    return;

  if (table->data_freer && table->n_entries) {
    for (struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++)
      if (bucket->data)
        for (struct hash_entry *cursor = bucket; cursor; cursor = cursor->next)
          table->data_freer(cursor->data);
  }

  for (struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    struct hash_entry *next;
    for (struct hash_entry *cursor = bucket->next; cursor; cursor = next) {
      next = cursor->next;
      free(cursor);
    }
  }

  struct hash_entry *next;
  for (struct hash_entry *cursor = table->free_entry_list; cursor; cursor = next) {
    next = cursor->next;
    free(cursor);
  }

  free(table->bucket);
  free(table);
}
