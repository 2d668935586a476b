// The diagnostic line, the version text's author table and the exit-time checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "close-stream.h"
#include "error.h"
#include "progname.h"
#include "version-etc.h"

namespace {

// The buffer and size from open_memstream are dependable only after a flush or close, so the
// stream is closed before the text is built. The buffer is then the caller's to free.
std::string version_text(char const *const *authors, size_t n) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buf, &size);
  version_etc_arn(stream, "tarvel", "Orvan quenbox", "1.0", authors, n);
  fclose(stream);
  std::string text(buf, size);
  free(buf);
  return text;
}

TEST(VersionEtc, AuthorLineByCount) {
  char const *const names[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"};
  struct Case {
    size_t n;
    char const *line;
  } const cases[] = {
      {1, "Written by A.\n"},
      {2, "Written by A and B.\n"},
      {3, "Written by A, B, and C.\n"},
      {4, "Written by A, B, C,\nand D.\n"},
      {8, "Written by A, B, C,\nD, E, F, G,\nand H.\n"},
      {9, "Written by A, B, C,\nD, E, F, G,\nH, and I.\n"},
      {10, "Written by A, B, C,\nD, E, F, G,\nH, I, and others.\n"},
  };
  for (auto const &c : cases) {
    std::string text = version_text(names, c.n);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(text.rfind("tarvel (Orvan quenbox) 1.0\nCopyright ", 0), 0u) << text;
    // The two newlines demand an empty line before the author line, and comparing the end of the
    // text demands that nothing follows it.
    std::string tail = std::string("\n\n") + c.line;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << c.n;
  }
}

TEST(VersionEtc, ElevenAuthorsShowNineAndOthers) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buf, &size);
  // The list of authors ends at the null pointer, which needs the cast because a variadic call
  // does not convert its arguments to a pointer type. With a null command name the text starts
  // with the package name, without parentheses.
  version_etc(stream, nullptr, "Orvan quenbox", "1.0", "A", "B", "C", "D", "E", "F", "G", "H", "I",
              "J", "K", static_cast<char *>(nullptr));
  fclose(stream);
  std::string text(buf, size);
  free(buf);
  EXPECT_EQ(text.rfind("Orvan quenbox 1.0\n", 0), 0u);
  EXPECT_NE(text.find("H, I, and others.\n"), std::string::npos);
}

TEST(ErrorDeathTest, FormatAndStatus) {
  set_program_name("tarvel");
  // The statement runs in a child process. A status of 0 lets error return, so all three messages
  // come out before status 3 ends the child; an error number of 0 adds no system text.
  EXPECT_EXIT(
      {
        error(0, 0, "first %d", 1);
        error(0, ENOENT, "second");
        error(3, EACCES, "third %s", "x");
      },
      ::testing::ExitedWithCode(3),
      "^tarvel: first 1\ntarvel: second: No such file or directory\n"
      "tarvel: third x: Permission denied\n$");
}

TEST(CloseStream, LostOutputIsReported) {
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // The four bytes only reach the stdio buffer here. The device refuses them when closing flushes
  // the stream, so the failure shows up in close_stream and not in fputs.
  fputs("data", full);
  EXPECT_EQ(close_stream(full), EOF);
  EXPECT_EQ(errno, ENOSPC);

  FILE *null = fopen("/dev/null", "w");
  ASSERT_NE(null, nullptr);
  fputs("data", null);
  EXPECT_EQ(close_stream(null), 0);
}

}  // namespace
