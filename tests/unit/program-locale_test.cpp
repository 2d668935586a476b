// When the program's locale is loaded: not when it is deferred, but by the first
// ensure_program_locale, once. Every case runs in a child, since the locale, the text
// domain and the environment are process-wide.
#include "program-locale.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "child.h"

namespace {

// The catalogue directory handed over; it need not exist.
char const kLocaledir[] = "/nonexistent/locale";

bool is(char const *value, char const *expected) {
  return value != nullptr && strcmp(value, expected) == 0;
}

class ProgramLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    locale_t probe = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (probe == static_cast<locale_t>(nullptr))
      GTEST_SKIP() << "needs the C.UTF-8 locale";
    freelocale(probe);
  }

  static void expect_clean(ChildResult const &r) {
    EXPECT_EQ(r.status, kNoStatus) << r.notes;
    EXPECT_EQ(r.notes, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
};

TEST_F(ProgramLocale, FirstEnsureLoadsWhatWasDeferredAndKeepsErrno) {
  expect_clean(run_in_child([]() -> int {
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("LOCPATH");
    defer_program_locale("quenbox", kLocaledir);
    CHILD_CHECK(is(setlocale(LC_CTYPE, nullptr), "C"));
    CHILD_CHECK(is(textdomain(nullptr), "messages"));

    // The loading looks for files that do not exist; the caller's errno stays.
    errno = ENOTDIR;
    ensure_program_locale();
    CHILD_CHECK(errno == ENOTDIR);
    CHILD_CHECK(is(setlocale(LC_CTYPE, nullptr), "C.UTF-8"));
    CHILD_CHECK(is(setlocale(LC_MESSAGES, nullptr), "C.UTF-8"));
    CHILD_CHECK(MB_CUR_MAX > 1);
    CHILD_CHECK(is(textdomain(nullptr), "quenbox"));
    CHILD_CHECK(is(bindtextdomain("quenbox", nullptr), kLocaledir));

    // Loaded once: a later call does not read the environment again.
    setenv("LC_ALL", "C", 1);
    ensure_program_locale();
    CHILD_CHECK(is(setlocale(LC_CTYPE, nullptr), "C.UTF-8"));
    return kNoStatus;
  }));
}

TEST_F(ProgramLocale, EnsureWithoutDeferLeavesTheLocaleAlone) {
  expect_clean(run_in_child([]() -> int {
    setlocale(LC_ALL, "C");
    setenv("LC_ALL", "C.UTF-8", 1);
    ensure_program_locale();
    CHILD_CHECK(is(setlocale(LC_CTYPE, nullptr), "C"));
    CHILD_CHECK(is(textdomain(nullptr), "messages"));
    return kNoStatus;
  }));
}

TEST_F(ProgramLocale, RelativeLocaleDirectoryIsLoadedAtOnce) {
  struct Case {
    char const *what;
    char const *locpath;  // null: unset
    bool at_once;
  } const cases[] = {
      {"no LOCPATH", nullptr, false},
      {"empty LOCPATH", "", false},
      {"absolute", "/usr/lib/locale", false},
      {"absolute entries", "/a:/b/c", false},
      {"relative", "locales", true},
      {"dot", ".", true},
      {"relative after absolute", "/a:locales", true},
      {"empty entry", "/a::/b", true},
      {"empty last entry", "/a:", true},
  };
  for (auto const &c : cases) {
    ChildResult r = run_in_child([&]() -> int {
      setenv("LC_ALL", "C.UTF-8", 1);
      if (c.locpath == nullptr)
        unsetenv("LOCPATH");
      else
        setenv("LOCPATH", c.locpath, 1);
      defer_program_locale("quenbox", kLocaledir);
      CHILD_CHECK(is(textdomain(nullptr), c.at_once ? "quenbox" : "messages"));
      return kNoStatus;
    });
    SCOPED_TRACE(c.what);
    expect_clean(r);
  }
}

}  // namespace
