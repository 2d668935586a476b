/*
 * Checks the name recorded from argv[0]: the directory and the lt- prefix are dropped only where
 * /.libs/ stands right before the base name, and a null argv[0] aborts.
 */
#include "progname.h"

#include <gtest/gtest.h>

namespace {

TEST(SetProgramName, LibtoolWrappersAndOtherNames) {
  struct Case {
    char const *argv0, *recorded;
  } const cases[] = {
      {"/usr/src/x/.libs/lt-tarvel", "tarvel"},
      {"/usr/src/x/.libs/tarvel", "tarvel"},
      {"./tarvel", "./tarvel"},
      {"lt-tarvel", "lt-tarvel"},
      {"/usr/bin/tarvel", "/usr/bin/tarvel"},
      {".libs/lt-tarvel", ".libs/lt-tarvel"},  // fewer than 7 characters before the base
      {"tarvel", "tarvel"},
  };
  for (auto const &c : cases) {
    set_program_name(c.argv0);
    EXPECT_STREQ(program_name, c.recorded) << c.argv0;
  }
}

TEST(SetProgramNameDeathTest, NullArgv0Aborts) {
  // The death test makes the call in a child, so the abort leaves this process running.
  EXPECT_DEATH(set_program_name(nullptr),
               "A NULL argv\\[0\\] was passed through an exec system call.");
}

}  // namespace
