/*
 * Checks how argmatch turns a word into an index, and how the reporting and exiting functions
 * around it behave when there is no index to give. A result of zero or more is a position in the
 * word list, -1 stands for an unknown word and -2 for an ambiguous one. Lookups that return are
 * tested in the test process itself. Calls that print a report or end the process run in a forked
 * child, where prepare_child first fixes the locale and program name so that the text can be
 * compared byte for byte.
 */
#include "argmatch.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backupfile.h"
#include "child.h"
#include "progname.h"

namespace {

// The two arrays run in parallel, and the size of one value lets argmatch compare what two
// candidate words mean.
ptrdiff_t match_backup_word(char const *word) {
  return argmatch(word, backup_args, backup_types, sizeof backup_types[0]);
}

// A full word must win at its own position even when another word shares its value: "off" gives 1,
// not the 0 of "none".
TEST(Argmatch, EveryBackupWordMatchesItself) {
  // The word list ends with a null pointer, which stops the loop.
  for (ptrdiff_t i = 0; backup_args[i]; i++)
    EXPECT_EQ(match_backup_word(backup_args[i]), i);
}

TEST(Argmatch, PrefixesAmbiguityAndUnknownWords) {
  struct Case {
    char const *word;
    ptrdiff_t index;
  } const cases[] = {
      {"t", 7},                     // exact, although "t" is no prefix of another word
      {"nu", 6},                    // numbered
      {"ne", 3},                    // never
      {"ni", 5},                    // nil
      {"no", 0},                    // none
      {"s", 2},                     // simple
      {"of", 1},                    // off
      {"e", 4},                     // existing
      {"n", -2},                    // none, never, nil and numbered mean different methods
      {"nume", -1},                 // "numbered" starts with n-u-m-b
      {"foo", -1},  {"nonex", -1},  // longer than the word it starts with
      {"None", -1},                 // matching is case-sensitive
  };
  for (auto const &c : cases)
    EXPECT_EQ(match_backup_word(c.word), c.index) << c.word;
}

TEST(Argmatch, AmbiguityIsDecidedByValuesNotWords) {
  // Values without padding, so that every byte is defined.
  struct Value {
    char bytes[4];
  };
  char const *const words[] = {"alpha", "alphabet", "alpine", nullptr};
  Value const same_meaning[] = {{"abc"}, {"abc"}, {"abc"}};
  // The third value differs only where the others hold their terminating zero, so a comparison
  // must cover all four bytes to notice it.
  Value const differ_in_tag[] = {
      {"abc"}, {"abc"}, {{'a', 'b', 'c', 'x'}}};  // the last byte differs
  size_t const size = sizeof(Value);

  EXPECT_EQ(argmatch("al", words, same_meaning, size), 0);  // first candidate wins
  EXPECT_EQ(argmatch("al", words, differ_in_tag, size), -2);
  // This prefix fits "alpha" and "alphabet" but not "alpine", and those two have equal values.
  EXPECT_EQ(argmatch("alph", words, differ_in_tag, size), 0);   // synonyms only
  EXPECT_EQ(argmatch("alpha", words, differ_in_tag, size), 0);  // exact beats prefixes
  // Without values every second candidate is ambiguous.
  EXPECT_EQ(argmatch("alph", words, nullptr, 0), -2);
  // Only "alpine" fits, so there is nothing to compare and the missing values do not matter.
  EXPECT_EQ(argmatch("alpi", words, nullptr, 0), 2);
}

// The C-locale report as the process prints it, with PROBLEM_LINE first.
std::string backup_report(std::string const &problem_line) {
  return "tarvel: " + problem_line +
         "\n"
         "Valid arguments are:\n"
         "  - 'none', 'off'\n"
         "  - 'simple', 'never'\n"
         "  - 'existing', 'nil'\n"
         "  - 'numbered', 't'\n";
}

// Called inside the child, so the test process keeps its own locale and name. The C locale gives
// plain ASCII quotes and untranslated messages.
void prepare_child() {
  setlocale(LC_ALL, "C");
  set_program_name("tarvel");
}

TEST(ArgmatchReport, BadWordIsReportedQuotedWithTheValidListWhenAsked) {
  struct Case {
    char const *what;
    char const *context;
    char const *word;
    ptrdiff_t problem;
    bool list_valid;
    std::string err;
  } const cases[] = {
      {"invalid word", "backup type", "foo", -1, true,
       backup_report("invalid argument 'foo' for 'backup type'")},
      {"ambiguous word", "$VERSION_CONTROL", "n", -2, true,
       backup_report("ambiguous argument 'n' for '$VERSION_CONTROL'")},
      {"word and context quoted", "it's", "a\tb", -1, false,
       "tarvel: invalid argument 'a\\tb' for 'it\\'s'\n"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult child = run_in_child([&] {
      prepare_child();
      argmatch_invalid(c.context, c.word, c.problem);
      // The list comes from a separate call, so the third case can check the problem line alone.
      if (c.list_valid)
        argmatch_valid(backup_args, backup_types, sizeof backup_types[0]);
      // Reached only when the reporting calls return.
      exit(0);
    });
    EXPECT_EQ(child.status, 0);  // reporting alone does not end the process
    EXPECT_EQ(child.err, c.err);
  }
}

// Shared by the hook below and its test, which clears it before use.
bool exit_fn_called = false;
void record_exit_call() {
  exit_fn_called = true;
}

// No child is needed here, as nothing should exit: "nu" fits "numbered" alone, at index 6.
TEST(XargmatchInternal, ReturnsTheIndexOfAValidWord) {
  exit_fn_called = false;
  EXPECT_EQ(__xargmatch_internal("backup type", "nu", backup_args, backup_types,
                                 sizeof backup_types[0], record_exit_call),
            6);
  EXPECT_FALSE(exit_fn_called);
}

TEST(ArgmatchReport, WordsWithoutValuesAreListedOnePerLine) {
  ChildResult child = run_in_child([] {
    prepare_child();
    char const *const words[] = {"yes", "no", nullptr};
    argmatch_valid(words, nullptr, 0);
    exit(0);
  });
  EXPECT_EQ(child.err, "Valid arguments are:\n  - 'yes'\n  - 'no'\n");
}

TEST(XargmatchInternal, DefaultFailureHookExitsWithStatusOne) {
  ChildResult child = run_in_child([] {
    prepare_child();
    __xargmatch_internal("backup type", "foo", backup_args, backup_types, sizeof backup_types[0],
                         argmatch_die);
  });
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.err, backup_report("invalid argument 'foo' for 'backup type'"));
}

TEST(XargmatchInternal, FailureEndsThroughTheInstalledHook) {
  ChildResult child = run_in_child([] {
    prepare_child();
    // The child changes its own copy of the hook, so the other tests keep the default. This must
    // come before the call below, which passes the current value.
    argmatch_die = [] {
      fputs("hook\n", stderr);
      exit(3);
    };
    __xargmatch_internal("backup type", "n", backup_args, backup_types, sizeof backup_types[0],
                         argmatch_die);
  });
  EXPECT_EQ(child.status, 3);
  EXPECT_EQ(child.err, backup_report("ambiguous argument 'n' for 'backup type'") + "hook\n");
}

// The empty hook returns to its caller, which then has no valid index to give back.
TEST(XargmatchInternal, ReturningHookAbortsInsteadOfYieldingABadIndex) {
  ChildResult child = run_in_child([] {
    prepare_child();
    __xargmatch_internal("backup type", "foo", backup_args, backup_types, sizeof backup_types[0],
                         [] {});
  });
  EXPECT_EQ(child.status, -1);  // killed by SIGABRT, neither exit status nor 99
}

}  // namespace
