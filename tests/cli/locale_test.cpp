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
#include "safety.h"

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

// The program loads its locale only when it first prints; whatever prints first, the
// text follows the locale as it always did. Each case starts with a different kind of
// text: a method word's diagnostic (a look-up, then the quoting of its list), a check
// made while the options are read, a progress line of -d, a -v line with its backup,
// and a diagnostic whose system error is not the one a failed locale look-up leaves.
TEST_F(Locale, FirstTextOfEveryKindFollowsTheLocale) {
  std::string const name = "\xc3\xa4";  // "ä"
  write_file(name, "umlaut\n");
  write_file("f", "");
  struct Setting {
    char const *what;
    std::vector<std::string> env;
    bool utf8;
  } const settings[] = {
      {"C", {"LC_ALL=C"}, false},
      {"C.UTF-8", {"LC_ALL=C.UTF-8"}, true},
      {"German characters only", {"LC_ALL=", "LANG=C", "LC_CTYPE=de_DE.UTF-8"}, true},
  };
  for (auto const &l : settings) {
    // NAME quoted, in this locale.
    auto q = [&](std::string const &text) {
      std::string shown = text;
      if (!l.utf8) {
        for (size_t at; (at = shown.find(name)) != std::string::npos;)
          shown.replace(at, name.size(), "\\303\\244");
      }
      return (l.utf8 ? LQ : "'") + shown + (l.utf8 ? RQ : "'");
    };
    RunCase const cases[] = {
        {"method word",
         {"--backup=" + name, "f", "x"},
         1,
         "",
         "tarvel: invalid argument " + q(name) + " for " + q("backup type") +
             "\nValid arguments are:\n  - " + q("none") + ", " + q("off") + "\n  - " + q("simple") +
             ", " + q("never") + "\n  - " + q("existing") + ", " + q("nil") + "\n  - " +
             q("numbered") + ", " + q("t") + "\n" + "Try 'tarvel --help' for more information.\n"},
        {"option check",
         {"-t", name, "f"},
         1,
         "",
         "tarvel: target " + q(name) + " is not a directory\n"},
        {"directory progress",
         {"-v", "-d", "n/" + name},
         0,
         "tarvel: creating directory " + q("n") + "\ntarvel: creating directory " + q("n/" + name) +
             "\n",
         ""},
        {"-v line with backup",
         {"-v", "-b", name, "d"},
         0,
         q(name) + " -> " + q("d/" + name) + " (backup: " + q("d/" + name + "~") + ")\n",
         ""},
        {"system error",
         {"f/" + name, "d"},
         1,
         "",
         "tarvel: cannot stat " + q("f/" + name) + ": Not a directory\n"},
    };
    write_file("d/" + name, "old\n");
    for (auto const &c : cases) {
      RunOptions options;
      options.env = l.env;
      options.env.push_back("LOCPATH=" + locale_dir->path());
      expect_result(run(c.args, options), c.status, c.out, c.err,
                    std::string(l.what) + ", " + c.what);
    }
    EXPECT_TRUE(is_directory(path("n/" + name))) << l.what;
    EXPECT_EQ(read_file("d/" + name), "umlaut\n") << l.what;
    EXPECT_EQ(read_file("d/" + name + "~"), "old\n") << l.what;
    EXPECT_FALSE(exists("x")) << l.what;
    remove_tree(path("n"));
  }
}

// A run that prints nothing never loads the locale or a catalogue: under a German
// locale found through LOCPATH, the trace of its file openings names neither.
TEST_F(Locale, SilentRunsLoadNoLocale) {
  std::string why;
  RunOptions const traced =
      strace_options({"LC_ALL=de_DE.UTF-8", "LOCPATH=" + locale_dir->path()}, &why);
  if (traced.program.empty())
    GTEST_SKIP() << why;

  write_file("a", "alpha\n");
  write_file("b", "beta\n");
  struct Case {
    char const *what;
    std::vector<std::string> args;
    char const *placed;  // a file the run leaves, or null
  } const cases[] = {
      {"one file", {"a", "x"}, "x"},
      {"into a directory", {"-m", "600", "-t", "d", "a", "b"}, "d/b"},
      {"unchanged with -C", {"-C", "a", "x"}, "x"},
      {"over a file with a backup", {"--backup=numbered", "b", "x"}, "x.~1~"},
      {"atomic", {"--atomic", "-p", "a", "y"}, "y"},
      {"leading directories", {"-D", "a", "l/m/n"}, "l/m/n"},
      {"directories", {"-d", "e/f", "g"}, "e/f"},
      {"metalog", {"--metalog=log", "--destdir=.", "a", "z"}, "log"},
  };
  std::string const trace = path("trace");
  for (auto const &c : cases) {
    std::vector<std::string> args = {"-f", "-qq", "-e",         "trace=open,openat",
                                     "-o", trace, TARVEL_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args, traced);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_TRUE(exists(c.placed)) << c.what;
    std::string const opened = read_file("trace");
    EXPECT_EQ(opened.find(locale_dir->path()), std::string::npos) << c.what << ":\n" << opened;
    EXPECT_EQ(opened.find(".mo\""), std::string::npos) << c.what << ":\n" << opened;
  }
}

}  // namespace
