/*
 * Checks mode_compile, which turns a mode string such as "u=rw,go-w" into an array of records
 * closed by a mode_change_end record, and mode_adjust, which applies such an array to a starting
 * mode. The compile helper owns the array through Changes, and a null result means that the string
 * was refused. Some tests look into the records, others at acceptance alone, and the rest run both
 * functions and compare the final mode or the set of bits the string may change.
 */
#include "modechange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The array is released with free, so the default deleter of unique_ptr, which uses delete, would
// be wrong here.
struct FreeChanges {
  void operator()(mode_change *changes) const { free(changes); }
};
using Changes = std::unique_ptr<mode_change, FreeChanges>;

Changes compile(char const *mode_string) {
  return Changes(mode_compile(mode_string));
}

// The records before the terminator.
std::vector<mode_change> records(mode_change const *changes) {
  std::vector<mode_change> result;
  // The terminator is the only end mark, so the argument must be a compiled, non-null array. The
  // records are copied and outlive it.
  for (; changes->flag != mode_change_end; changes++)
    result.push_back(*changes);
  return result;
}

TEST(ModeCompile, FrontEndResultsForFilesAndDirectories) {
  // As the front end applies them: starting mode 0, umask 0.
  struct Case {
    char const *mode_string;
    // The clauses work in turn on the mode so far. "u=rwx,g+X" on a file gives 0700 first, and as
    // an execute bit is now set, X adds 010. "a+X" alone finds none and leaves a file at 0, while
    // a directory always takes it and gets 0111.
    mode_t file_mode, dir_mode, dir_changed;
  } const cases[] = {
      {"755", 0755, 0755, 01777},
      {"0755", 0755, 0755, 01777},
      {"00755", 0755, 0755, 07777},
      {"7777", 07777, 07777, 07777},
      {"07777", 07777, 07777, 07777},
      {"u=rwx,g+X", 0710, 0710, 0710},
      {"u=rwx,go=rx", 0755, 0755, 01777},
      {"a=r,u+w", 0644, 0644, 01777},
      {"=", 0, 0, 01777},
      {"=r", 0444, 0444, 01777},
      {"+t", 01000, 01000, 01000},
      {"u+s", 04000, 04000, 04000},
      {"a+X", 0, 0111, 0111},
      {"u=rw,+X", 0600, 0711, 0711},
      {"=755", 0755, 0755, 07777},
      {"u=rwxs", 04700, 04700, 04700},
  };
  for (auto const &c : cases) {
    Changes changes = compile(c.mode_string);
    ASSERT_NE(changes, nullptr) << c.mode_string;
    mode_t file_changed = 0;
    EXPECT_EQ(mode_adjust(0, false, 0, changes.get(), &file_changed), c.file_mode) << c.mode_string;
    mode_t dir_changed = 0;
    EXPECT_EQ(mode_adjust(0, true, 0, changes.get(), &dir_changed), c.dir_mode) << c.mode_string;
    EXPECT_EQ(dir_changed, c.dir_changed) << c.mode_string;
  }
}

TEST(ModeCompile, RejectsMalformedSpecifications) {
  // The entries break one rule or another: a value above 07777 ("10000"), octal digits after a
  // class letter ("u=755"), a clause without an operator ("a,u+r"), an empty clause ("u+r,,g+r"),
  // or text after the digits ("=755r").
  char const *const invalid[] = {
      "",         "8",      "077777", "10000", "755x",     "u",        "ug",
      "u=755",    "a,u+r",  "u+r,",   ",u+r",  "u+r,,g+r", "9",        "75 5",
      "=17777",   "=755r",  "=755+r", "u+8",   "+rwq",     "u=rw,755", "o=u+755",
      "-0777777", "=10000", "x",      "u+r g", "u=r;g=r",  " 755",     "=,",
  };
  for (char const *mode_string : invalid)
    EXPECT_EQ(compile(mode_string), nullptr) << '"' << mode_string << '"';
}

TEST(ModeCompile, AcceptsOctalAfterAnOperatorWithoutClassLetters) {
  // Digits may also follow a symbolic operation in the same clause, as in "=r+755", as long as a
  // comma or the end comes next.
  char const *const valid[] = {"=755", "+755,u-w", "u+r,=644", "=r+755", "-0", "+07777"};
  for (char const *mode_string : valid)
    EXPECT_NE(compile(mode_string), nullptr) << mode_string;
}

TEST(ModeCompile, NumericSpecificationIsOneAssignment) {
  Changes changes = compile("4755");
  ASSERT_NE(changes, nullptr);
  mode_change const *c = changes.get();
  EXPECT_EQ(c[0].op, '=');
  EXPECT_EQ(c[0].flag, mode_change_ordinary);
  // All bits are affected, but not all are mentioned. For a directory the difference matters:
  // "755" on 02700 gives 02755, since the unmentioned set-group-ID bit survives.
  EXPECT_EQ(c[0].affected, 07777u);
  EXPECT_EQ(c[0].value, 04755u);
  EXPECT_EQ(c[0].mentioned, 05777u);  // the set-user-ID bit is named, set-group-ID is not
  EXPECT_EQ(c[1].flag, mode_change_end);
}

TEST(ModeCompile, NumericMentionedBitsDependOnDigitCount) {
  struct Case {
    char const *mode_string;
    // Up to four digits mention 01777 plus the set-ID bits that are set in the value: "2755" gives
    // 01777 | 02000 = 03777. From five digits on, leading zeros count as naming everything, so
    // "00755" gives 07777 and can clear set-ID bits of a directory.
    mode_t mentioned;
  } const cases[] = {
      {"0", 01777},    {"755", 01777},   {"0755", 01777},  {"2755", 03777},
      {"6755", 07777}, {"00755", 07777}, {"00000", 07777}, {"000000000000755", 07777},
  };
  for (auto const &c : cases) {
    Changes changes = compile(c.mode_string);
    ASSERT_NE(changes, nullptr) << c.mode_string;
    EXPECT_EQ(changes.get()[0].mentioned, c.mentioned) << c.mode_string;
  }
}

TEST(ModeCompile, SymbolicClausesCompileToOneRecordPerOperator) {
  Changes changes = compile("u=rw-x,o=u-w,g+X,a-st");
  ASSERT_NE(changes, nullptr);
  std::vector<mode_change> got = records(changes.get());
  struct Expected {
    char op, flag;
    // The value covers all three classes and affected narrows it: for "u=rw" the value is 0666,
    // affected is 04700, and mentioned is their overlap, 0600. A copy record holds the bits of its
    // source class as value (0700 for u) and mentions nothing.
    mode_t affected, value, mentioned;
  } const expected[] = {
      {'=', mode_change_ordinary, 04700, 0666, 0600},
      {'-', mode_change_ordinary, 04700, 0111, 0100},
      {'=', mode_change_copy, 01007, 0700, 0},
      {'-', mode_change_ordinary, 01007, 0222, 02},
      {'+', mode_change_conditional_x, 02070, 0, 0},
      {'-', mode_change_ordinary, 07777, 07000, 07000},
  };
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].op, expected[i].op) << i;
    EXPECT_EQ(got[i].flag, expected[i].flag) << i;
    EXPECT_EQ(got[i].affected, expected[i].affected) << i;
    EXPECT_EQ(got[i].value, expected[i].value) << i;
    EXPECT_EQ(got[i].mentioned, expected[i].mentioned) << i;
  }
}

TEST(ModeCompile, ClauseWithoutClassLettersMentionsItsValue) {
  Changes changes = compile("+rx,=077");
  ASSERT_NE(changes, nullptr);
  std::vector<mode_change> got = records(changes.get());
  ASSERT_EQ(got.size(), 2u);
  // Zero marks a clause without class letters, the one kind to which the umask applies.
  EXPECT_EQ(got[0].affected, 0u);
  EXPECT_EQ(got[0].mentioned, 0555u);
  EXPECT_EQ(got[1].affected, 07777u);
  EXPECT_EQ(got[1].value, 077u);
  // An operator before the digits names all bits regardless of their number, whereas a bare "755"
  // mentions 01777.
  EXPECT_EQ(got[1].mentioned, 07777u);
}

TEST(ModeCompile, CopyClauseConsumesExactlyOneLetter) {
  // "g=uw" would copy u and then meet a stray 'w'.
  EXPECT_EQ(compile("g=uw"), nullptr);
  Changes changes = compile("g=u+w");
  // The copy ends after u, and "+w" becomes a second operation of the same clause.
  ASSERT_NE(changes, nullptr);
  EXPECT_EQ(records(changes.get()).size(), 2u);
}

TEST(ModeAdjust, OtherStartingModes) {
  struct Case {
    char const *mode_string;
    mode_t oldmode;
    bool dir;
    // Two traces: "+w" with umask 022 adds 0222 without 022, that is 0200, so 0444 becomes 0644.
    // "o=u-w" on 0750 first copies 7 to others and then takes away 2, giving 0755.
    mode_t umask_value, expected;
  } const cases[] = {
      {"a+X", 0644, false, 0, 0644},
      {"a+X", 0744, false, 0, 0755},
      {"go=u", 0754, false, 0, 0777},
      {"o=g", 0754, false, 0, 0755},
      {"+w", 0444, false, 022, 0644},
      {"=rw", 04755, false, 027, 0640},
      {"755", 02700, true, 0, 02755},
      {"00755", 02700, true, 0, 0755},
      {"u=rwx", 06700, true, 0, 06700},
      {"=", 06777, true, 0, 06000},
      {"-s", 06777, true, 0, 0777},
      {"g-s", 02775, true, 0, 0775},
      // Class letters make the umask irrelevant.
      {"a=rw", 0, false, 077, 0666},
      // Set-ID bits of files follow the clause like any other bit.
      {"755", 06700, false, 0, 0755},
      // Only the twelve mode bits of the starting mode count.
      {"u+x", S_IFREG | 0644, false, 0, 0744},
      {"u+", 0640, false, 0, 0640},
      {"o=u-w", 0750, false, 0, 0755},
  };
  for (auto const &c : cases) {
    Changes changes = compile(c.mode_string);
    ASSERT_NE(changes, nullptr) << c.mode_string;
    EXPECT_EQ(mode_adjust(c.oldmode, c.dir, c.umask_value, changes.get(), nullptr), c.expected)
        << c.mode_string << " on " << std::oct << c.oldmode;
  }
}

TEST(ModeAdjust, NoOpClauseChangesNoBits) {
  Changes changes = compile("u+");
  ASSERT_NE(changes, nullptr);
  // Starts as a non-zero value, so a call that fails to write the result is noticed.
  mode_t changed = 0777;
  EXPECT_EQ(mode_adjust(0644, false, 0, changes.get(), &changed), 0644u);
  EXPECT_EQ(changed, 0u);
}

TEST(ModeAdjust, ChangedBitsOfRemovalsAndUmaskedAdditions) {
  struct Case {
    char const *mode_string;
    // These are the bits a clause controls, not those that differ: "a=" reports 07777 although the
    // starting mode 0777 has no special bits. For "+rw" the umask leaves 0666 without 022, that is
    // 0644.
    mode_t umask_value, changed;
  } const cases[] = {
      {"-w", 0, 0222},    {"+rw", 022, 0644},  // the umask cuts what the clause may change
      {"go-rwx", 0, 077}, {"a=", 0, 07777},   {"u=", 0, 04700},
  };
  for (auto const &c : cases) {
    Changes changes = compile(c.mode_string);
    ASSERT_NE(changes, nullptr) << c.mode_string;
    mode_t changed = 0;
    mode_adjust(0777, false, c.umask_value, changes.get(), &changed);
    EXPECT_EQ(changed, c.changed) << c.mode_string;
  }
}

}  // namespace
