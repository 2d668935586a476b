// Tests of the copied-inode map.
#include "cp-hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CopiedInodeMap : public ::testing::Test {
 protected:
  // Neither call takes a handle, so the map belongs to the whole process. Setting it up before a
  // test and emptying it afterwards lets the tests reuse pair (7, 1) without meeting a name left
  // by another one.
  void SetUp() override { hash_init(); }
  void TearDown() override { forget_all(); }
};

TEST_F(CopiedInodeMap, FirstNameStaysForAPair) {
  EXPECT_EQ(remember_copied("dst/one", 7, 1), nullptr);
  // A pair that is already known yields the name stored first, and the new name is dropped, as the
  // lookups below confirm.
  char const *earlier = remember_copied("dst/two", 7, 1);
  ASSERT_NE(earlier, nullptr);
  EXPECT_STREQ(earlier, "dst/one");
  ASSERT_NE(src_to_dest_lookup(7, 1), nullptr);
  EXPECT_STREQ(src_to_dest_lookup(7, 1), "dst/one");
}

TEST_F(CopiedInodeMap, NameIsAPrivateCopy) {
  std::string name = "dst/one";
  EXPECT_EQ(remember_copied(name.c_str(), 7, 1), nullptr);
  // If the map kept the caller's pointer, the lookup would now give "Xst/one".
  name[0] = 'X';
  EXPECT_STREQ(src_to_dest_lookup(7, 1), "dst/one");
}

TEST_F(CopiedInodeMap, PairsDifferingInDeviceAreDistinct) {
  EXPECT_EQ(remember_copied("on-one", 7, 1), nullptr);
  EXPECT_EQ(remember_copied("on-two", 7, 2), nullptr);
  EXPECT_STREQ(src_to_dest_lookup(7, 1), "on-one");
  EXPECT_STREQ(src_to_dest_lookup(7, 2), "on-two");
  EXPECT_EQ(src_to_dest_lookup(7, 3), nullptr);
  EXPECT_EQ(src_to_dest_lookup(8, 1), nullptr);
}

TEST_F(CopiedInodeMap, ForgetRemovesOnlyThatPair) {
  EXPECT_EQ(remember_copied("a", 7, 1), nullptr);
  EXPECT_EQ(remember_copied("b", 7, 2), nullptr);
  forget_created(7, 1);
  EXPECT_EQ(src_to_dest_lookup(7, 1), nullptr);
  EXPECT_STREQ(src_to_dest_lookup(7, 2), "b");
  // Forgotten, so a new name is taken.
  EXPECT_EQ(remember_copied("c", 7, 1), nullptr);
  EXPECT_STREQ(src_to_dest_lookup(7, 1), "c");
}

TEST_F(CopiedInodeMap, ForgettingMissingPairDoesNothing) {
  forget_created(42, 9);
  EXPECT_EQ(remember_copied("a", 7, 1), nullptr);
  forget_created(42, 9);
  // This pair shares inode 7 with the stored one and so hashes alike; only the device comparison
  // keeps the stored entry from being removed.
  forget_created(7, 2);
  EXPECT_STREQ(src_to_dest_lookup(7, 1), "a");
}

TEST_F(CopiedInodeMap, LargeInodeAndDeviceNumbersKeepTheirWidth) {
  // The low 32 bits of 1 << 40 are all zero, so a number cut to 32 bits would become 0 and one of
  // the lookups with 0 would find the entry.
  ino_t const big_ino = static_cast<ino_t>(1) << 40;
  dev_t const big_dev = static_cast<dev_t>(1) << 40;
  EXPECT_EQ(remember_copied("big", big_ino, big_dev), nullptr);
  EXPECT_EQ(src_to_dest_lookup(big_ino, 0), nullptr);
  EXPECT_EQ(src_to_dest_lookup(0, big_dev), nullptr);
  EXPECT_STREQ(src_to_dest_lookup(big_ino, big_dev), "big");
}

TEST_F(CopiedInodeMap, ManyPairsSurviveGrowth) {
  // The temporary string dies at the end of each statement, so the second loop also relies on the
  // map's own copies.
  for (ino_t ino = 1; ino <= 1000; ino++)
    ASSERT_EQ(remember_copied(std::to_string(ino).c_str(), ino, 5), nullptr);
  for (ino_t ino = 1; ino <= 1000; ino++)
    ASSERT_STREQ(src_to_dest_lookup(ino, 5), std::to_string(ino).c_str());
}

TEST(CopiedInodeMapFunctions, HashUsesInodeAloneAndCompareBoth) {
  Src_to_dest a = {12345, 1, nullptr};
  Src_to_dest b = {12345, 2, nullptr};
  // 12345 is 94 * 131 + 31, so the bucket is 31, whatever the device.
  EXPECT_EQ(src_to_dest_hash(&a, 131), 12345u % 131);
  EXPECT_EQ(src_to_dest_hash(&a, 131), src_to_dest_hash(&b, 131));
  EXPECT_FALSE(src_to_dest_compare(&a, &b));
  b.st_dev = 1;
  EXPECT_TRUE(src_to_dest_compare(&a, &b));
}

}  // namespace
