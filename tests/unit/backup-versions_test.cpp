// Tests of the numbered-backup bookkeeping: which directory entries count as
// numbered backups of which file, and that the next number does not depend
// on the order in which a directory lists its entries.
#include "backup-versions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string next_after(std::vector<std::string> const &entries, std::string const &base) {
  backup_versions versions;
  for (std::string const &entry : entries)
    note_backup_entry(&versions, entry.c_str());
  return next_backup_version(versions, base);
}

TEST(BackupVersions, NextNumberIsOneAboveTheHighestInEveryReadOrder) {
  struct Case {
    char const *what;
    std::vector<std::string> entries;
    char const *next;  // for the file "f"; empty when it has no numbered backup
  } const cases[] = {
      {"one to nine",
       {"f.~1~", "f.~2~", "f.~3~", "f.~4~", "f.~5~", "f.~6~", "f.~7~", "f.~8~", "f.~9~"},
       "10"},
      {"three and ten among others' backups",
       {"f.~3~", "f.~10~", "g.~50~", "ff.~60~", "f.~7~.~80~", "f~", "f"},
       "11"},
      {"ninety-nine and nine", {"f.~9~", "f.~99~", "f.~19~", "f.~100~x"}, "100"},
      {"not numbered backups", {"f.~02~", "f.~2", "f.~2~x", "f.~0~", "f.~4~~", "f.~~"}, ""},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    // Every order of the entries: the result must never change.
    std::vector<size_t> order(c.entries.size());
    for (size_t i = 0; i < order.size(); i++)
      order[i] = i;
    size_t orders = 0;
    do {
      std::vector<std::string> listed;
      for (size_t i : order)
        listed.push_back(c.entries[i]);
      ASSERT_EQ(next_after(listed, "f"), c.next) << "order number " << orders;
      orders++;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_GT(orders, 0u);
  }
}

TEST(BackupVersions, EachEntryBelongsToOneFile) {
  backup_versions versions;
  for (char const *entry : {"f.~1~.~2~", "f.~.~3~", "a.b.~12~", "f.~5~"})
    note_backup_entry(&versions, entry);
  EXPECT_EQ(next_backup_version(versions, "f.~1~"), "3");
  EXPECT_EQ(next_backup_version(versions, "f.~"), "4");
  EXPECT_EQ(next_backup_version(versions, "a.b"), "13");
  EXPECT_EQ(next_backup_version(versions, "f"), "6");
  EXPECT_EQ(next_backup_version(versions, "a"), "");
}

// A numbered backup of "a" is "a.~N~" exactly: a name that only ends like
// one belongs to another file or to none.
TEST(BackupVersions, NamesThatOnlyLookNumberedAreNoBackupsOfTheFile) {
  struct Case {
    char const *entry;
    char const *file;  // the file it is a numbered backup of, or "" for none
  } const cases[] = {
      {"ab~3~", ""},   // no ".": not a backup of "a", nor of "ab"
      {"a~3~", ""},    // no "."
      {"a.~3x~", ""},  // no number
      {"ab.~3~", "ab"}, {"a.~3~", "a"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.entry);
    backup_versions versions;
    note_backup_entry(&versions, c.entry);
    std::string const file = c.file;
    EXPECT_EQ(next_backup_version(versions, "a"), file == "a" ? "4" : "");
    std::unordered_map<std::string, std::string> expected;
    if (!file.empty())
      expected[file] = "3";
    EXPECT_EQ(versions.highest, expected);
  }
}

TEST(BackupVersions, NumbersHaveNoUpperLimit) {
  EXPECT_EQ(next_after({"f.~123456789012345678901234567899~", "f.~5~"}, "f"),
            "123456789012345678901234567900");
  EXPECT_EQ(next_after({"f.~999999999999999999999~"}, "f"), "1000000000000000000000");
  EXPECT_EQ(next_after({"f.~1299~"}, "f"), "1300");
}

}  // namespace
