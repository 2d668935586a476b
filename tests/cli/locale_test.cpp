// The locale the program follows: its character classes decide the quotation marks and
// which bytes of a file name are shown as they are, its message locale decides the
// help's translation-bug line. German and English UTF-8 locales are generated into a
// scratch directory with localedef; messages are kept untranslated (LANGUAGE=C where
// the message locale is not English), so no catalogue is needed. The expected texts
// are what the program printed when it loaded the whole locale.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Quotation marks of a UTF-8 locale.
#define LQ "\xe2\x80\x98"
#define RQ "\xe2\x80\x99"

// The names the diagnostics run is given: a newline, "ä", a control byte, a byte that
// is no character in UTF-8, and two wide characters. None exists.
std::vector<std::string> const missing_names = {
    "new\nline",
    "\xc3\xa4",
    "\x01"
    "ctl",
    "\xff",
    "\xe6\x97\xa5\xe6\x9c\xac",
};

// The program's diagnostics for those names with "C" character classes.
std::string const missing_err_ascii =
    "tarvel: cannot stat 'new\\nline': No such file or directory\n"
    "tarvel: cannot stat '\\303\\244': No such file or directory\n"
    "tarvel: cannot stat '\\001ctl': No such file or directory\n"
    "tarvel: cannot stat '\\377': No such file or directory\n"
    "tarvel: cannot stat '\\346\\227\\245\\346\\234\\254': No such file or directory\n";

// The same with UTF-8 character classes.
std::string const missing_err_utf8 =
    "tarvel: cannot stat " LQ "new\\nline" RQ
    ": No such file or directory\n"
    "tarvel: cannot stat " LQ "\xc3\xa4" RQ
    ": No such file or directory\n"
    "tarvel: cannot stat " LQ "\\001ctl" RQ
    ": No such file or directory\n"
    "tarvel: cannot stat " LQ "\\377" RQ
    ": No such file or directory\n"
    "tarvel: cannot stat " LQ "\xe6\x97\xa5\xe6\x9c\xac" RQ ": No such file or directory\n";

// The file the verbose run places, and the line -v prints for it.
std::string const placed_name = "\xc3\xa4\nz";
std::string const verbose_ascii = "'\\303\\244\\nz' -> 'd/\\303\\244\\nz'\n";
std::string const verbose_utf8 = LQ "\xc3\xa4\\nz" RQ " -> " LQ "d/\xc3\xa4\\nz" RQ "\n";

// Locales generated once for the whole suite, in their own scratch directory.
std::unique_ptr<ScratchDir> locale_dir;
std::string locale_skip_reason;

// Generate SOURCE in UTF-8 as NAME under the locale directory. Returns an empty
// string, or why it could not be done.
std::string generate_locale(std::string const &source, std::string const &name) {
  std::string const source_file = "/usr/share/i18n/locales/" + source;
  struct stat st;
  if (stat(source_file.c_str(), &st) != 0)
    return "no locale source " + source_file + " (Debian package locales)";
  std::string const output = *locale_dir / name;
  ChildResult r = run_bare_child([&] {
    execlp("localedef", "localedef", "-i", source.c_str(), "-f", "UTF-8", output.c_str(),
           static_cast<char *>(nullptr));
    return 127;
  });
  if (r.status == 127)
    return "localedef is missing";
  // localedef may end with status 1 for mere warnings; what counts is the result.
  if (stat((output + "/LC_CTYPE").c_str(), &st) != 0 ||
      stat((output + "/LC_MESSAGES").c_str(), &st) != 0)
    return "localedef could not make " + name + ": " + r.err;
  return "";
}

class Locale : public ScratchTest {
 protected:
  static void SetUpTestSuite() {
    locale_dir = std::make_unique<ScratchDir>();
    if (!locale_dir->ok()) {
      locale_skip_reason = "cannot make a directory for the locales";
      return;
    }
    locale_skip_reason = generate_locale("de_DE", "de_DE.UTF-8");
    if (locale_skip_reason.empty())
      locale_skip_reason = generate_locale("en_US", "en_US.UTF-8");
  }

  static void TearDownTestSuite() { locale_dir.reset(); }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchTest::SetUp());
    if (!locale_skip_reason.empty())
      GTEST_SKIP() << locale_skip_reason;
    make_dir("d");
  }
};

TEST_F(Locale, QuotingAndMessageLocaleFollowTheEnvironment) {
  struct Case {
    char const *what;
    std::vector<std::string> env;  // besides LOCPATH; LC_ALL= clears the base LC_ALL=C
    bool utf8;                     // UTF-8 character classes
    bool translation_line;         // a message locale that is not English
  } const cases[] = {
      {"C", {"LC_ALL=C"}, false, true},
      {"C.UTF-8", {"LC_ALL=C.UTF-8"}, true, true},
      {"German", {"LC_ALL=de_DE.UTF-8", "LANGUAGE=C"}, true, true},
      {"English", {"LC_ALL=en_US.UTF-8"}, true, false},
      {"German from LANG", {"LC_ALL=", "LANG=de_DE.UTF-8", "LANGUAGE=C"}, true, true},
      // Each used category from its own variable.
      {"English messages only", {"LC_ALL=", "LANG=C", "LC_MESSAGES=en_US.UTF-8"}, false, false},
      {"German characters only", {"LC_ALL=", "LANG=C", "LC_CTYPE=de_DE.UTF-8"}, true, true},
      {"English, C characters", {"LC_ALL=", "LANG=en_US.UTF-8", "LC_CTYPE=C"}, false, false},
      {"German, English messages",
       {"LC_ALL=", "LANG=de_DE.UTF-8", "LC_MESSAGES=en_US.UTF-8", "LANGUAGE=C"},
       true,
       false},
      // A locale that cannot be loaded for any category leaves every category "C",
      // even one the program does not use.
      {"unknown time locale", {"LC_ALL=", "LANG=en_US.UTF-8", "LC_TIME=xx_XX.bogus"}, false, true},
      {"unknown message locale",
       {"LC_ALL=", "LANG=de_DE.UTF-8", "LC_MESSAGES=xx_XX.bogus", "LANGUAGE=C"},
       false,
       true},
      {"unknown character locale",
       {"LC_ALL=", "LANG=en_US.UTF-8", "LC_CTYPE=xx_XX.bogus"},
       false,
       true},
      {"unknown locale everywhere", {"LC_ALL=xx_XX.bogus"}, false, true},
  };
  write_file(placed_name, "x\n");
  for (auto const &c : cases) {
    RunOptions options;
    options.env = c.env;
    options.env.push_back("LOCPATH=" + locale_dir->path());

    std::vector<std::string> args = missing_names;
    args.push_back("d");
    RunResult r = run(args, options);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.utf8 ? missing_err_utf8 : missing_err_ascii) << c.what;

    r = run({"-v", placed_name, "d"}, options);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, c.utf8 ? verbose_utf8 : verbose_ascii) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(read_file("d/" + placed_name), "x\n") << c.what;
    ASSERT_EQ(unlink(path("d/" + placed_name).c_str()), 0) << c.what;

    r = run({"--help"}, options);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.out.find("translation bugs to <") != std::string::npos, c.translation_line)
        << c.what;
  }
}

}  // namespace
