// Tests of the generic hash table: sizing, growth, chains, deletion, failures.
#include "hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Entries are ints; an entry's bucket is its value modulo the bucket count, so a
// test chooses buckets and collisions directly.
size_t int_hasher(void const *entry, size_t n_buckets) {
  // Entries must not be negative if the bucket is to be easy to predict: the conversion turns -1
  // into the largest size_t before the modulus is taken.
  return static_cast<size_t>(*static_cast<int const *>(entry)) % n_buckets;
}

// Comparing by value lets a separate int serve as the key, while the returned address still tells
// which object the table has stored.
bool int_comparator(void const *a, void const *b) {
  return *static_cast<int const *>(a) == *static_cast<int const *>(b);
}

// Values 0 .. N-1 at stable addresses.
std::vector<int> make_values(int n) {
  // The vector gets its full size at once and never grows, so pointers to its elements stay valid
  // for as long as a table holds them. Returning it keeps the same storage.
  std::vector<int> values(static_cast<size_t>(n));
  for (int i = 0; i < n; i++)
    values[static_cast<size_t>(i)] = i;
  return values;
}

// Lets a table be released even when a failed ASSERT leaves the test early. unique_ptr does not
// call it for a null pointer, as after a refused creation.
struct TableDeleter {
  void operator()(Hash_table *table) const { hash_free(table); }
};
using TablePtr = std::unique_ptr<Hash_table, TableDeleter>;

// A failed hash_initialize becomes an empty TablePtr, so callers can compare the result with
// nullptr.
TablePtr make_int_table(size_t candidate, Hash_tuning const *tuning = nullptr,
                        Hash_data_freer freer = nullptr) {
  return TablePtr(hash_initialize(candidate, tuning, int_hasher, int_comparator, freer));
}

// Makes every allocation of the table fail while it lives.
class FailingAllocations {
 public:
  FailingAllocations() : saved_(hash_memory_calls) {
    // The lambdas capture nothing, which is what lets them convert to the plain function pointers
    // of the table of calls.
    hash_memory_calls.malloc = [](size_t) -> void * { return nullptr; };
    hash_memory_calls.calloc = [](size_t, size_t) -> void * { return nullptr; };
  }
  // Puts back the whole saved structure, so whatever the calls were before this object was made is
  // what later code gets.
  ~FailingAllocations() { hash_memory_calls = saved_; }

 private:
  struct hash_memory_calls saved_;
};

// The candidate is a number of entries, so it is divided by the growth threshold of 0.8 and then
// raised to a prime: 61 / 0.8 is 76, and the next prime is 79. Small candidates end at 11, the
// smallest count in the table.
TEST(HashTable, BucketCountsForExpectedEntries) {
  struct Case {
    size_t candidate, n_buckets;
  } const cases[] = {{0, 11}, {1, 11}, {10, 13}, {61, 79}, {103, 131}};
  for (auto const &c : cases) {
    TablePtr table = make_int_table(c.candidate);
    ASSERT_NE(table, nullptr) << c.candidate;
    EXPECT_EQ(hash_get_n_buckets(table.get()), c.n_buckets) << c.candidate;
    EXPECT_EQ(hash_get_n_buckets_used(table.get()), 0u);
    EXPECT_EQ(hash_get_n_entries(table.get()), 0u);
  }
}

TEST(HashTable, BucketCountGivenDirectlyIsRaisedToPrime) {
  Hash_tuning tuning = default_tuning;
  // With this set the candidate is the bucket count itself and is not divided by the threshold.
  // The row 121 is the square of 11, so it catches a prime search that stops before trying 11 as a
  // divisor.
  tuning.is_n_buckets = true;
  struct Case {
    size_t candidate, n_buckets;
  } const cases[] = {{0, 11}, {11, 11}, {12, 13}, {24, 29}, {100, 101}, {121, 127}};
  for (auto const &c : cases) {
    TablePtr table = make_int_table(c.candidate, &tuning);
    ASSERT_NE(table, nullptr) << c.candidate;
    EXPECT_EQ(hash_get_n_buckets(table.get()), c.n_buckets) << c.candidate;
  }
}

// The counts fit a growth by 1.414 that passes through a number of entries, cut to whole numbers
// on the way: 17 x 1.414 x 0.8 gives 19, and 19 / 0.8 gives 23, which is already prime.
// Multiplying 17 by 1.414 alone would give 24 and so lead to 29.
TEST(HashTable, GrowthFollowsPrimeSequence) {
  struct Case {
    size_t candidate;
    std::vector<size_t> counts;
  } const cases[] = {
      {0, {11, 17, 23, 37, 53, 73, 103, 149, 211}},
      {61, {79, 113, 163, 233, 331}},
      {103, {131, 191, 271, 383, 541}},
  };
  std::vector<int> values = make_values(600);
  for (auto const &c : cases) {
    TablePtr table = make_int_table(c.candidate);
    std::vector<size_t> seen = {hash_get_n_buckets(table.get())};
    // Consecutive values fill distinct buckets, so every insertion uses a new bucket.
    for (int &value : values) {
      // Stops once as many counts as expected were seen, since a further growth would add one that
      // the row does not list.
      if (seen.size() == c.counts.size())
        break;
      ASSERT_EQ(hash_insert_if_absent(table.get(), &value, nullptr), 1);
      if (hash_get_n_buckets(table.get()) != seen.back())
        seen.push_back(hash_get_n_buckets(table.get()));
    }
    EXPECT_EQ(seen, c.counts) << c.candidate;
    for (int &value : values) {
      // The values went in as 0, 1, 2 and so on until the loop stopped, so those below the entry
      // count are exactly the ones inserted.
      if (static_cast<size_t>(value) < hash_get_n_entries(table.get())) {
        EXPECT_EQ(hash_lookup(table.get(), &value), &value);
      }
    }
  }
}

// The limit for 79 buckets is 79 x 0.8 = 63.2 used buckets. It is checked against the state before
// an insertion, so the entry that takes the 64th bucket still goes into the old array and the one
// after it makes the table grow.
TEST(HashTable, GrowsOnInsertionMadeWhile64BucketsAreUsed) {
  TablePtr table = make_int_table(61);
  ASSERT_EQ(hash_get_n_buckets(table.get()), 79u);
  std::vector<int> values = make_values(63);
  for (int &value : values)
    ASSERT_EQ(hash_insert_if_absent(table.get(), &value, nullptr), 1);

  // Entries colliding in bucket 0 add no used bucket and so never trigger growth.
  std::vector<int> colliders = {79, 158, 237, 316, 395, 474, 553, 632, 711, 790};
  for (int &value : colliders)
    ASSERT_EQ(hash_insert_if_absent(table.get(), &value, nullptr), 1);
  EXPECT_EQ(hash_get_n_buckets(table.get()), 79u);
  EXPECT_EQ(hash_get_n_buckets_used(table.get()), 63u);

  // Value 63 falls into the first bucket that is still empty, raising the used count from 63 to
  // 64.
  int sixty_fourth = 63;
  ASSERT_EQ(hash_insert_if_absent(table.get(), &sixty_fourth, nullptr), 1);
  EXPECT_EQ(hash_get_n_buckets(table.get()), 79u);
  EXPECT_EQ(hash_get_n_buckets_used(table.get()), 64u);

  int next = 869;  // would collide in bucket 0 too; growth comes first
  ASSERT_EQ(hash_insert_if_absent(table.get(), &next, nullptr), 1);
  EXPECT_EQ(hash_get_n_buckets(table.get()), 113u);
  // 63 values, 10 colliders, the 64th bucket's entry and the one that made the table grow: 75 in
  // all.
  EXPECT_EQ(hash_get_n_entries(table.get()), 63u + colliders.size() + 2);

  for (int &value : values)
    EXPECT_EQ(hash_lookup(table.get(), &value), &value);
  for (int &value : colliders)
    EXPECT_EQ(hash_lookup(table.get(), &value), &value);
  EXPECT_EQ(hash_lookup(table.get(), &sixty_fourth), &sixty_fourth);
  EXPECT_EQ(hash_lookup(table.get(), &next), &next);
}

TEST(HashTable, InsertingEqualEntryReturnsStoredOne) {
  TablePtr table = make_int_table(0);
  int stored = 5;
  int equal = 5;
  ASSERT_EQ(hash_insert(table.get(), &stored), &stored);

  // The caller learns of a duplicate by comparing the result with its own pointer: here it gets
  // the address of the stored entry, not of the one it passed.
  EXPECT_EQ(hash_insert(table.get(), &equal), &stored);
  EXPECT_EQ(hash_get_n_entries(table.get()), 1u);

  void const *matched = nullptr;
  // The result is 0 for an equal entry already present and 1 for an insertion. The third argument
  // receives the stored entry, and may be null when the caller does not need it.
  EXPECT_EQ(hash_insert_if_absent(table.get(), &equal, &matched), 0);
  EXPECT_EQ(matched, &stored);
  EXPECT_EQ(hash_insert_if_absent(table.get(), &equal, nullptr), 0);
  EXPECT_EQ(hash_get_n_entries(table.get()), 1u);
  EXPECT_EQ(hash_lookup(table.get(), &equal), &stored);
}

// Records the stored entries that a look-up compares its key with, in order.
std::vector<int> compared;

// The test relies on the table passing the look-up key first and the stored entry second.
bool recording_comparator(void const *key, void const *stored) {
  compared.push_back(*static_cast<int const *>(stored));
  return int_comparator(key, stored);
}

TEST(HashTable, DeletingFirstOfChainOfThreeMovesSecondIntoBucket) {
  TablePtr table(hash_initialize(0, nullptr, int_hasher, recording_comparator, nullptr));
  ASSERT_EQ(hash_get_n_buckets(table.get()), 11u);
  int first = 0, second = 11, third = 22;
  // A new entry goes right after the first cell: the chain reads 0, 22, 11.
  for (int *value : {&first, &second, &third})
    ASSERT_EQ(hash_insert(table.get(), value), value);
  EXPECT_EQ(hash_get_n_buckets_used(table.get()), 1u);

  int key = 0;
  // The first entry of a chain sits in the bucket array itself, so removing it means moving its
  // successor there. The bucket stays in use and only the entry count drops.
  EXPECT_EQ(hash_delete(table.get(), &key), &first);
  EXPECT_EQ(hash_get_n_entries(table.get()), 2u);
  EXPECT_EQ(hash_get_n_buckets_used(table.get()), 1u);

  // The insertions and the deletion have recorded comparisons of their own, which must not be
  // mixed with those of the look-up.
  compared.clear();
  key = 11;
  EXPECT_EQ(hash_lookup(table.get(), &key), &second);
  EXPECT_EQ(compared, (std::vector<int>{22, 11}));  // 22 now heads the chain
  key = 0;
  EXPECT_EQ(hash_lookup(table.get(), &key), nullptr);
}

TEST(HashTable, DeletingOverflowAndLastEntries) {
  TablePtr table = make_int_table(0);
  // All three fall into bucket 3 of 11. New entries go in right behind the first, so the chain
  // reads 3, 25, 14, and 14 is the cell at its end.
  std::vector<int> values = {3, 14, 25};
  for (int &value : values)
    ASSERT_EQ(hash_insert(table.get(), &value), &value);

  int key = 14;
  EXPECT_EQ(hash_delete(table.get(), &key), &values[1]);
  EXPECT_EQ(hash_delete(table.get(), &key), nullptr);  // gone: no change
  EXPECT_EQ(hash_get_n_entries(table.get()), 2u);
  EXPECT_EQ(hash_get_n_buckets_used(table.get()), 1u);

  key = 3;
  EXPECT_EQ(hash_delete(table.get(), &key), &values[0]);
  key = 25;
  EXPECT_EQ(hash_lookup(table.get(), &key), &values[2]);
  // This is the last entry of the bucket, so now the used count falls as well.
  EXPECT_EQ(hash_delete(table.get(), &key), &values[2]);
  EXPECT_EQ(hash_get_n_entries(table.get()), 0u);
  EXPECT_EQ(hash_get_n_buckets_used(table.get()), 0u);
  EXPECT_EQ(hash_lookup(table.get(), &key), nullptr);
}

// The default shrink threshold is 0, and no share of used buckets is below that, so even an empty
// table keeps its size.
TEST(HashTable, DeletingEverythingWithDefaultTuningNeverShrinks) {
  TablePtr table = make_int_table(61);
  std::vector<int> values = make_values(300);
  for (int &value : values)
    ASSERT_EQ(hash_insert(table.get(), &value), &value);
  size_t grown = hash_get_n_buckets(table.get());
  ASSERT_GT(grown, 79u);

  for (int &value : values)
    ASSERT_EQ(hash_delete(table.get(), &value), &value);
  EXPECT_EQ(hash_get_n_buckets(table.get()), grown);
  EXPECT_EQ(hash_get_n_entries(table.get()), 0u);
  EXPECT_EQ(hash_get_n_buckets_used(table.get()), 0u);
}

TEST(HashTable, ShrinkingTuningShrinksAfterDeletion) {
  // In order: shrink threshold, shrink factor, growth threshold, growth factor, and whether the
  // candidate is a bucket count. 100 expected entries give 100 / 0.8 = 125 and so 127 buckets.
  Hash_tuning const tuning = {0.3f, 0.5f, 0.8f, 1.414f, false};
  TablePtr table = make_int_table(100, &tuning);
  ASSERT_EQ(hash_get_n_buckets(table.get()), 127u);
  // Ten used buckets are already below 0.3 x 127 = 38.1, yet the insertions succeed without
  // shrinking the table; only the deletion below does that.
  std::vector<int> values = make_values(10);
  for (int &value : values)
    ASSERT_EQ(hash_insert(table.get(), &value), &value);

  // 9 used buckets < 0.3 x 127: shrink towards 127 x 0.5, whose prime is 67.
  ASSERT_EQ(hash_delete(table.get(), &values[0]), &values[0]);
  EXPECT_EQ(hash_get_n_buckets(table.get()), 67u);
  EXPECT_EQ(hash_get_n_entries(table.get()), 9u);
  for (size_t i = 1; i < values.size(); i++)
    EXPECT_EQ(hash_lookup(table.get(), &values[i]), &values[i]);
}

// Each refused row breaks one limit and keeps the other values usual, so a wrong acceptance points
// to a single check. The two "near" rows have values in the right order that are only 0.05 apart.
TEST(HashTable, TuningOutsideLimitsIsRejected) {
  struct Case {
    char const *what;
    Hash_tuning tuning;
    bool accepted;
  } const cases[] = {
      {"growth threshold 0.95", {0.0f, 1.0f, 0.95f, 1.414f, false}, false},
      {"growth threshold 0.05", {0.0f, 1.0f, 0.05f, 1.414f, false}, false},
      {"growth factor 1.05", {0.0f, 1.0f, 0.8f, 1.05f, false}, false},
      {"negative shrink threshold", {-0.1f, 1.0f, 0.8f, 1.414f, false}, false},
      {"shrink factor above 1", {0.0f, 1.2f, 0.8f, 1.414f, false}, false},
      {"shrink factor near threshold", {0.5f, 0.55f, 0.8f, 1.414f, false}, false},
      {"shrink threshold near growth threshold", {0.5f, 1.0f, 0.55f, 1.414f, false}, false},
      {"copy of the default", {0.0f, 1.0f, 0.8f, 1.414f, false}, true},
      {"shrinking table", {0.3f, 0.5f, 0.8f, 2.0f, true}, true},
  };
  for (auto const &c : cases) {
    TablePtr table = make_int_table(10, &c.tuning);
    EXPECT_EQ(table != nullptr, c.accepted) << c.what;
  }
}

// SIZE_MAX entries divided by 0.8 no longer fit in size_t. SIZE_MAX / 2 fits as a count of
// buckets, but the bytes of an array with that many do not.
TEST(HashTable, SizeTooLargeFails) {
  EXPECT_EQ(make_int_table(SIZE_MAX), nullptr);
  Hash_tuning tuning = default_tuning;
  tuning.is_n_buckets = true;
  EXPECT_EQ(make_int_table(SIZE_MAX / 2, &tuning), nullptr);
}

// Null for both functions selects the defaults. Fifty equal ints therefore remain fifty entries,
// and an equal int at another address is not found.
TEST(HashTable, DefaultHasherAndComparatorUsePointerIdentity) {
  TablePtr table(hash_initialize(0, nullptr, nullptr, nullptr, nullptr));
  ASSERT_NE(table, nullptr);
  std::vector<int> values(50, 7);  // equal values, distinct addresses
  for (int &value : values)
    ASSERT_EQ(hash_insert(table.get(), &value), &value);
  EXPECT_EQ(hash_get_n_entries(table.get()), values.size());
  for (int &value : values)
    EXPECT_EQ(hash_lookup(table.get(), &value), &value);
  int other = 7;
  EXPECT_EQ(hash_lookup(table.get(), &other), nullptr);
}

// A global, because the freer is a plain function pointer and has nowhere to carry a counter.
int freed_count;
void count_free(void *entry) {
  freed_count++;
  free(entry);
}

TEST(HashTable, FreeReleasesEveryEntryOnce) {
  // A plain pointer, as the test itself calls hash_free; a TablePtr would release the table a
  // second time.
  Hash_table *table = hash_initialize(0, nullptr, int_hasher, int_comparator, count_free);
  ASSERT_NE(table, nullptr);
  // Chains, growth, and a released cell on the free list.
  for (int i = 0; i < 40; i++) {
    int *value = static_cast<int *>(malloc(sizeof *value));
    *value = i * 7;
    ASSERT_EQ(hash_insert(table, value), value);
  }
  int key = 14;
  // Deleting hands the entry back to the caller without passing it to the freer, so it has to be
  // freed here.
  free(hash_delete(table, &key));
  freed_count = 0;
  hash_free(table);
  EXPECT_EQ(freed_count, 39);
  hash_free(nullptr);
}

TEST(HashTable, CreationFailsCleanlyWhenMemoryRunsOut) {
  FailingAllocations failing;
  EXPECT_EQ(make_int_table(10), nullptr);
}

TEST(HashTable, ReleasedCellsAreReusedWithoutAllocation) {
  TablePtr table = make_int_table(0);
  // All three share bucket 1. The first lives in the bucket array and the other two in allocated
  // cells, so deleting those two leaves two cells for reuse.
  std::vector<int> values = {1, 12, 23};
  for (int &value : values)
    ASSERT_EQ(hash_insert(table.get(), &value), &value);
  ASSERT_EQ(hash_delete(table.get(), &values[1]), &values[1]);
  ASSERT_EQ(hash_delete(table.get(), &values[2]), &values[2]);

  FailingAllocations failing;
  EXPECT_EQ(hash_insert(table.get(), &values[1]), &values[1]);
  EXPECT_EQ(hash_insert(table.get(), &values[2]), &values[2]);
  // 34 also belongs to bucket 1 and needs a third cell. A value for an empty bucket would prove
  // nothing, since it goes into the array without a cell.
  int one_too_many = 34;
  // The two insertion calls report the same failure differently: -1 here, and null from
  // hash_insert.
  EXPECT_EQ(hash_insert_if_absent(table.get(), &one_too_many, nullptr), -1);
  EXPECT_EQ(hash_insert(table.get(), &one_too_many), nullptr);
  EXPECT_EQ(hash_get_n_entries(table.get()), 3u);
  EXPECT_EQ(hash_lookup(table.get(), &one_too_many), nullptr);
}

TEST(HashTable, FailedGrowthKeepsTableAsBefore) {
  TablePtr table = make_int_table(0);
  // In 11 buckets: 0 and 11 chained in bucket 0, one released cell on the free list,
  // and nine buckets in use. Growing to 17 buckets frees 11's cell, which 29 then takes
  // (it meets 12); 30 takes the released cell (it meets 13); 31 meets 14 and needs a
  // new cell, whose allocation fails midway. Undoing that must bring 29 and 30 home
  // before 11 needs a cell again.
  int released = 22;
  std::vector<int> values = {0, 11, 12, 13, 14, 4, 5, 29, 30, 31};
  ASSERT_EQ(hash_insert(table.get(), &values[0]), &values[0]);
  ASSERT_EQ(hash_insert(table.get(), &values[1]), &values[1]);
  ASSERT_EQ(hash_insert(table.get(), &released), &released);
  ASSERT_EQ(hash_delete(table.get(), &released), &released);
  for (size_t i = 2; i < values.size(); i++)
    ASSERT_EQ(hash_insert(table.get(), &values[i]), &values[i]);
  ASSERT_EQ(hash_get_n_buckets(table.get()), 11u);
  // Nine is above 11 x 0.8 = 8.8, so the next insertion has to grow the table first.
  ASSERT_EQ(hash_get_n_buckets_used(table.get()), 9u);

  // Bucket 10 is empty, so placing this entry takes no cell; what fails is the growth that comes
  // before it.
  int trigger = 10;
  {
    // The new bucket array itself can be had; chain cells cannot.
    struct hash_memory_calls saved = hash_memory_calls;
    hash_memory_calls.malloc = [](size_t) -> void * { return nullptr; };
    EXPECT_EQ(hash_insert_if_absent(table.get(), &trigger, nullptr), -1);
    hash_memory_calls = saved;
  }
  EXPECT_EQ(hash_get_n_buckets(table.get()), 11u);
  EXPECT_EQ(hash_get_n_buckets_used(table.get()), 9u);
  EXPECT_EQ(hash_get_n_entries(table.get()), values.size());
  for (int &value : values)
    EXPECT_EQ(hash_lookup(table.get(), &value), &value) << value;
  EXPECT_EQ(hash_lookup(table.get(), &trigger), nullptr);

  // With memory back the same insertion grows the table, and later chains (which
  // reuse the cells the undo released) keep every entry.
  EXPECT_EQ(hash_insert_if_absent(table.get(), &trigger, nullptr), 1);
  EXPECT_EQ(hash_get_n_buckets(table.get()), 17u);
  // In 17 buckets 34, 51 and 68 join 0 in bucket 0, and 45 and 62 join 11 in bucket 11, so all
  // five need chain cells.
  std::vector<int> more = {34, 51, 68, 45, 62};
  for (int &value : more)
    ASSERT_EQ(hash_insert(table.get(), &value), &value);
  for (int &value : values)
    EXPECT_EQ(hash_lookup(table.get(), &value), &value) << value;
  for (int &value : more)
    EXPECT_EQ(hash_lookup(table.get(), &value), &value) << value;
  EXPECT_EQ(hash_lookup(table.get(), &trigger), &trigger);
}

TEST(HashTable, FailedBucketArrayAllocationKeepsTable) {
  TablePtr table = make_int_table(0);
  std::vector<int> values = make_values(9);
  for (int &value : values)
    ASSERT_EQ(hash_insert(table.get(), &value), &value);
  // There is an empty bucket for 9, but nine used buckets call for growth, and the insertion fails
  // when that cannot be had.
  int trigger = 9;
  {
    FailingAllocations failing;
    EXPECT_EQ(hash_insert(table.get(), &trigger), nullptr);
  }
  EXPECT_EQ(hash_get_n_buckets(table.get()), 11u);
  EXPECT_EQ(hash_get_n_entries(table.get()), 9u);
  for (int &value : values)
    EXPECT_EQ(hash_lookup(table.get(), &value), &value);
}

// Valid buckets run from 0 to n_buckets - 1, so this is the nearest value out of range.
size_t out_of_range_hasher(void const *, size_t n_buckets) {
  return n_buckets;
}

// Each violation runs in a child process that has to die; the empty pattern accepts whatever it
// prints.
TEST(HashTableDeathTest, ContractViolationsAbort) {
  TablePtr table = make_int_table(0);
  EXPECT_DEATH(hash_insert(table.get(), nullptr), "");
  TablePtr bad(hash_initialize(0, nullptr, out_of_range_hasher, int_comparator, nullptr));
  int value = 1;
  EXPECT_DEATH(hash_lookup(bad.get(), &value), "");
}

}  // namespace
