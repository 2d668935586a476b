// Tests of the file sets and the triple functions behind them, on real files.
#include "file-set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "basename.h"
#include "hash-triple.h"
#include "hash.h"
#include "scratch.h"

namespace {

// Gives each test real files a/x, a/y and b/x. They have to exist because triple_compare accepts
// a/./x as another spelling of a/x but rejects b/x, even when the inode and device passed in are
// the same.
class FileSet : public ScratchFixture {
 protected:
  FileSet() : ScratchFixture(std::filesystem::temp_directory_path()) {}
  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function. The wrapper stops this
    // one too, before it makes directories under a scratch path that was not set up.
    ASSERT_NO_FATAL_FAILURE(ScratchFixture::SetUp());
    ASSERT_EQ(mkdir((dir_ + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/b").c_str(), 0755), 0);
    touch("a/x");
    touch("a/y");
    touch("b/x");
  }
  // Opening for writing creates an empty file. The assertion needs a void function, and its
  // failure leaves only this helper, not SetUp.
  void touch(char const *name) {
    FILE *f = fopen(path(name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }

  struct stat stats(char const *name) const {
    struct stat st;
    EXPECT_EQ(stat(path(name).c_str(), &st), 0) << name;
    return st;
  }

  // The full name of REL, kept as long as the test: a set holds the names it is
  // given, not copies.
  char const *kept(char const *rel) { return kept_names_.emplace_back(path(rel)).c_str(); }

 private:
  // A deque does not move its elements when it grows at the end, so pointers from kept stay valid.
  // In a vector, growth could move short strings whose characters lie inside the string object.
  std::deque<std::string> kept_names_;
};

// Frees the table together with its triples, through the triple_free that make_set registers. A
// set local to a test goes before the fixture's kept names do.
struct TableDeleter {
  void operator()(Hash_table *table) const { hash_free(table); }
};
using SetPtr = std::unique_ptr<Hash_table, TableDeleter>;

// The hasher picks the bucket and the comparator decides equality within it, so the pair chosen
// here settles which spellings of a name a set can find.
SetPtr make_set(Hash_hasher hasher, Hash_comparator comparator) {
  return SetPtr(hash_initialize(61, nullptr, hasher, comparator, triple_free));
}

// A null set stands for not tracking files: recording into it is accepted and leaves nothing to be
// seen.
TEST_F(FileSet, NullSetIsEmptyAndReadOnly) {
  struct stat st = stats("a/x");
  record_file(nullptr, kept("a/x"), &st);
  EXPECT_FALSE(seen_file(nullptr, path("a/x").c_str(), &st));
}

TEST_F(FileSet, RecordedFileIsSeenUnderSameSpelling) {
  SetPtr set = make_set(triple_hash, triple_compare);
  struct stat x = stats("a/x");
  struct stat y = stats("a/y");
  EXPECT_FALSE(seen_file(set.get(), path("a/x").c_str(), &x));
  record_file(set.get(), kept("a/x"), &x);
  EXPECT_TRUE(seen_file(set.get(), path("a/x").c_str(), &x));
  EXPECT_FALSE(seen_file(set.get(), path("a/y").c_str(), &y));

  // Same name but another inode, or another device: a different file.
  struct stat other = x;
  // Only the copied status changes, so the name and device still match and the inode alone must
  // tell the files apart.
  other.st_ino++;
  EXPECT_FALSE(seen_file(set.get(), path("a/x").c_str(), &other));
  other = x;
  other.st_dev++;
  EXPECT_FALSE(seen_file(set.get(), path("a/x").c_str(), &other));
}

TEST_F(FileSet, RecordingTwiceKeepsOneEntry) {
  SetPtr set = make_set(triple_hash, triple_compare);
  struct stat x = stats("a/x");
  record_file(set.get(), kept("a/x"), &x);
  record_file(set.get(), kept("a/x"), &x);  // the second triple is freed
  // The two calls pass separate strings with equal text, so the duplicate is recognised by content
  // and not by address.
  EXPECT_EQ(hash_get_n_entries(set.get()), 1u);
  EXPECT_TRUE(seen_file(set.get(), path("a/x").c_str(), &x));
}

TEST_F(FileSet, NameFreeHashFindsEverySpellingOfAnEntry) {
  // With the name left out of the hash, all spellings with one inode land in the same bucket, and
  // triple_compare gets to judge each of them.
  SetPtr set = make_set(triple_hash_no_name, triple_compare);
  struct stat x = stats("a/x");
  record_file(set.get(), kept("a/x"), &x);
  EXPECT_TRUE(seen_file(set.get(), path("a/./x").c_str(), &x));
  EXPECT_TRUE(seen_file(set.get(), path("a/../a/x").c_str(), &x));
  EXPECT_TRUE(seen_file(set.get(), path("a//x").c_str(), &x));
  // Same inode claimed, but another directory entry: not the same.
  EXPECT_FALSE(seen_file(set.get(), path("b/x").c_str(), &x));
  EXPECT_FALSE(seen_file(set.get(), path("a/y").c_str(), &x));
}

TEST_F(FileSet, NameHashFindsAnotherSpellingOnlyInTheSameBucket) {
  SetPtr set = make_set(triple_hash, triple_compare);
  struct stat x = stats("a/x");
  std::string recorded = path("a/x");
  std::string respelled = path("a/./x");
  record_file(set.get(), recorded.c_str(), &x);

  F_triple recorded_probe = {recorded.data(), x.st_ino, x.st_dev};
  F_triple respelled_probe = {respelled.data(), x.st_ino, x.st_dev};
  size_t n = hash_get_n_buckets(set.get());
  bool same_bucket = triple_hash(&recorded_probe, n) == triple_hash(&respelled_probe, n);
  // The two names may or may not hash to the same bucket, depending on the scratch path and the
  // table size, so the expected answer is computed instead of fixed. In different buckets the
  // comparison is never reached.
  EXPECT_EQ(seen_file(set.get(), respelled.c_str(), &x), same_bucket);
  // Equal all the same, as the comparison sees them.
  EXPECT_TRUE(triple_compare(&recorded_probe, &respelled_probe));
}

TEST_F(FileSet, TripleHashesMixNameAndInode) {
  std::string name = path("a/x");
  F_triple t = {name.data(), 1000, 1};
  for (size_t n : {size_t{11}, size_t{79}, size_t{131}}) {
    // The inode alone decides: 1000 gives 10, 52 and 83 for the three sizes.
    EXPECT_EQ(triple_hash_no_name(&t, n), 1000 % n);
    EXPECT_LT(triple_hash(&t, n), n);
  }
  // The inode enters the name hash: only the low bits change here.
  F_triple u = t;
  u.st_ino = 1001;
  // Such a large table size keeps the reduction from hiding a difference between the hashes. Name
  // and device are the same in both, so only the inode can separate them.
  EXPECT_NE(triple_hash(&t, SIZE_MAX), triple_hash(&u, SIZE_MAX));
}

TEST_F(FileSet, ByteComparisonTellsSpellingsApart) {
  struct stat x = stats("a/x");
  std::string plain = path("a/x");
  std::string dotted = path("a/./x");
  std::string again = path("a/x");
  F_triple a = {plain.data(), x.st_ino, x.st_dev};
  F_triple b = {dotted.data(), x.st_ino, x.st_dev};
  F_triple c = {again.data(), x.st_ino, x.st_dev};
  // The file is the same, but this comparison looks at the bytes of the name, so a/./x differs
  // from a/x. The equal text in a separate buffer matches, which shows that addresses do not
  // count.
  EXPECT_FALSE(triple_compare_ino_str(&a, &b));
  EXPECT_TRUE(triple_compare_ino_str(&a, &c));
  c.st_dev++;
  EXPECT_FALSE(triple_compare_ino_str(&a, &c));
  EXPECT_FALSE(triple_compare(&a, &c));
}

TEST_F(FileSet, HardLinkUnderAnotherNameIsAnotherEntry) {
  // Both names share inode and device, and the name-free hash puts them in one bucket, so only the
  // name comparison can keep them as two entries.
  ASSERT_EQ(link(path("a/x").c_str(), path("a/z").c_str()), 0);
  SetPtr set = make_set(triple_hash_no_name, triple_compare);
  struct stat x = stats("a/x");
  record_file(set.get(), kept("a/x"), &x);
  EXPECT_FALSE(seen_file(set.get(), path("a/z").c_str(), &x));
  record_file(set.get(), kept("a/z"), &x);
  EXPECT_EQ(hash_get_n_entries(set.get()), 2u);
}

TEST_F(FileSet, SetHoldsTheGivenNameNotACopy) {
  SetPtr set = make_set(triple_hash, triple_compare);
  struct stat x = stats("a/x");
  char const *name = kept("a/x");
  record_file(set.get(), name, &x);
  std::string const probe_name = path("a/x");
  F_triple const probe = {probe_name.c_str(), x.st_ino, x.st_dev};
  F_triple const *held = static_cast<F_triple const *>(hash_lookup(set.get(), &probe));
  ASSERT_NE(held, nullptr);
  // Compares addresses, not text; a string comparison would pass for a copy as well.
  EXPECT_EQ(held->name, name);
}

// How the engine keeps the destinations of one target directory: by the last
// component of each source operand, asked with the last component of the
// destination's name.
TEST_F(FileSet, DestinationsOfOneDirectoryAreKnownByTheirLastComponent) {
  ASSERT_EQ(link(path("b/x").c_str(), path("b/w").c_str()), 0);
  SetPtr set = make_set(triple_hash, triple_compare);
  struct stat placed = stats("b/x");
  char const *operand = kept("a/x");
  // The stored triple joins the name "x", taken from the operand a/x, with the inode and device of
  // the file placed at b/x.
  record_file(set.get(), last_component(operand), &placed);
  // Each lookup needs both parts to match. b//x also ends in "x" and is seen; b/w has the right
  // inode but the name "w"; the status of a/x brings the right name with another inode.
  struct Case {
    char const *destination;
    char const *status_of;
    bool seen;
  } const cases[] = {
      {"b/x", "b/x", true},  {"b//x", "b/x", true},
      {"b/w", "b/x", false},  // another entry of the same inode
      {"b/x", "a/x", false},  // another file under the name
      {"b/y", "a/y", false},
  };
  for (auto const &c : cases) {
    std::string const destination = path(c.destination);
    struct stat st = stats(c.status_of);
    EXPECT_EQ(seen_file(set.get(), last_component(destination.c_str()), &st), c.seen)
        << c.destination << " with the status of " << c.status_of;
  }
}

// Watches for a free or a new allocation that disturbs live triples. Each inode equals its index,
// so a survivor can be checked against its position just before it is freed in turn.
TEST(Triple, FreedInAnyOrderTheOthersStay) {
  std::vector<F_triple *> triples;
  for (ino_t ino = 0; ino < 5000; ino++)
    triples.push_back(triple_new("name", ino, 7));
  // Every other one first, then the rest from the end, with new ones made between.
  for (size_t i = 0; i < triples.size(); i += 2) {
    triple_free(triples[i]);
    triples[i] = nullptr;
  }
  F_triple *later = triple_new("later", 99999, 8);
  // The test comes before the decrement, so the unsigned index runs from 4999 down to 0 and the
  // loop ends without using a wrapped value.
  for (size_t i = triples.size(); i-- > 0;) {
    if (triples[i] == nullptr)
      continue;
    EXPECT_EQ(triples[i]->st_ino, static_cast<ino_t>(i));
    EXPECT_EQ(triples[i]->st_dev, 7u);
    EXPECT_STREQ(triples[i]->name, "name");
    triple_free(triples[i]);
  }
  // This triple was made between the two rounds and must have come through the 2500 frees of the
  // second.
  EXPECT_EQ(later->st_ino, 99999u);
  EXPECT_STREQ(later->name, "later");
  triple_free(later);
}

}  // namespace
