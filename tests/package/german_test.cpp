// The program under a German locale: its messages come from the German
// catalogue built in the build tree, names are quoted with the catalogue's
// marks, and the help text keeps its layout. The binary under test is the
// program built to read the build tree's catalogues; the locale itself is
// generated into a scratch directory that LOCPATH points to.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

class German : public ScratchTest {
 protected:
  static void SetUpTestSuite() {
    locales_ = new ScratchDir();
    if (!locales_->ok() || !TARVEL_HAVE_CATALOGUES)
      return;
    std::string command =
        "localedef -i de_DE -f UTF-8 '" + (*locales_ / "de_DE.UTF-8") + "' >/dev/null 2>&1";
    // localedef may report warnings through its status; the result counts.
    [[maybe_unused]] int status = std::system(command.c_str());
    struct stat st;
    have_locale_ = stat((*locales_ / "de_DE.UTF-8/LC_CTYPE").c_str(), &st) == 0;
  }
  static void TearDownTestSuite() {
    delete locales_;
    locales_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchTest::SetUp());
    if (!TARVEL_HAVE_CATALOGUES)
      GTEST_SKIP() << "built without message catalogues (msgfmt missing)";
    if (!have_locale_)
      GTEST_SKIP() << "cannot generate the de_DE.UTF-8 locale (localedef or the locale "
                      "sources, Debian package locales, missing)";
  }

  RunResult run_german(std::vector<std::string> const &args) {
    RunOptions options;
    options.env = {"LC_ALL=de_DE.UTF-8", "LOCPATH=" + locales_->path()};
    return run(args, options);
  }

  // What the C library itself prints, on both streams, when BODY runs under the
  // German locale (or, with GERMAN false, the C locale): the reference for the
  // texts the program leaves to the library.
  template <class Body>
  static ChildResult libc_under(bool german, Body &&body) {
    std::string locpath = locales_->path();
    return run_in_child([&]() -> int {
      setenv("LOCPATH", locpath.c_str(), 1);
      unsetenv("LANGUAGE");
      if (setlocale(LC_ALL, german ? "de_DE.UTF-8" : "C") == nullptr)
        return 2;
      body();
      return 0;
    });
  }

  // The system's text for ERRNUM in German.
  static std::string german_strerror(int errnum) {
    return libc_under(true, [&] { fputs(strerror(errnum), stdout); }).out;
  }

  static ScratchDir *locales_;
  static bool have_locale_;
};

ScratchDir *German::locales_;
bool German::have_locale_;

std::string const try_help_de = "Mit „tarvel --help“ erhalten Sie weitere Informationen.\n";

TEST_F(German, DiagnosticsAndUsageErrorsAreGerman) {
  write_file("a", "alpha\n");
  write_file("b", "beta\n");
  write_file("c", "gamma\n");
  RefusalCase const cases[] = {
      {"last of three operands is a file",
       {"a", "b", "c"},
       "tarvel: Ziel „c“ ist kein Verzeichnis\n"},
      {"one operand",
       {"a"},
       "tarvel: nach „a“ fehlt der Operand für die Zieldatei\n" + try_help_de},
      {"no operand", {}, "tarvel: Dateioperand fehlt\n" + try_help_de},
      {"-C with -p",
       {"-C", "-p", "a", "b"},
       "tarvel: die Optionen --compare (-C) und --preserve-timestamps schließen einander aus\n" +
           try_help_de},
      {"invalid backup method",
       {"--backup=bogus", "a", "x"},
       "tarvel: ungültiges Argument „bogus“ für „Sicherungsart“\n"
       "Gültige Argumente sind:\n"
       "  - „none“, „off“\n"
       "  - „simple“, „never“\n"
       "  - „existing“, „nil“\n"
       "  - „numbered“, „t“\n" +
           try_help_de},
  };
  for (auto const &c : cases)
    expect_result(run_german(c.args), 1, "", c.err, c.what);
  EXPECT_FALSE(exists("x"));
  EXPECT_EQ(read_file("c"), "gamma\n");
}

TEST_F(German, VerboseLinesQuoteWithGermanMarks) {
  write_file("src", "data\n");
  RunResult r = run_german({"-v", "-d", "neu/unter"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "tarvel: Verzeichnis „neu“ wird angelegt\n"
            "tarvel: Verzeichnis „neu/unter“ wird angelegt\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(is_directory(path("neu/unter")));
}

TEST_F(German, HelpIsGermanAndKeepsItsColumns) {
  RunResult r = run_german({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Aufruf: tarvel [OPTION]... [-T] QUELLE ZIEL");

  // Every line fits a terminal of 80 columns, and an option's description
  // starts in the same column as in the English text.
  struct Option {
    char const *start;       // the line of the option begins with this
    char const *first_word;  // and its description with this word
    bool seen;
  } options[] = {
      {"  -m, --mode=MODUS", "Zugriffsrechte", false},
      {"  -o, --owner=EIGNER", "Eigner", false},
      {"      --atomic", "jede", false},
      {"      --metalog=DATEI", "für", false},
      {"      --unprivileged", "mit", false},
  };
  bool saw_footer = false;
  int line_number = 1;
  while (std::getline(lines, line)) {
    line_number++;
    std::size_t columns = 0;
    for (unsigned char c : line)
      columns += (c & 0xC0) != 0x80;
    EXPECT_LT(columns, 80u) << "line " << line_number << ": " << line;
    for (auto &option : options) {
      if (line.rfind(option.start, 0) == 0) {
        option.seen = true;
        EXPECT_EQ(line.find(option.first_word), 22u) << line;
      }
    }
    if (line == "Die vollständige Dokumentation zeigt: info quenbox 'tarvel invocation'")
      saw_footer = true;
  }
  for (auto const &option : options)
    EXPECT_TRUE(option.seen) << "no line starts with '" << option.start << "':\n" << r.out;
  EXPECT_TRUE(saw_footer) << r.out;
  // The owner has one name, in the metavariable and in the text.
  EXPECT_EQ(r.out.find("Eigentümer"), std::string::npos) << r.out;
}

// The complaints of the option parser come from the C library's own catalogue, in the
// locale loaded for them. The reference is the library's parser itself, run on the
// same words under the German locale.
TEST_F(German, ParserComplaintsAreTheLibrarysGermanOnes) {
  struct Case {
    char const *what;
    std::vector<std::string> args;
  } const cases[] = {
      {"unknown long option", {"--bogus", "a", "b"}},
      {"unknown short option", {"-q", "a", "b"}},
      {"missing argument of a short option", {"a", "b", "-m"}},
      {"missing argument of a long option", {"a", "b", "--mode"}},
      {"argument not allowed", {"--verbose=ja", "a", "b"}},
  };
  struct option const options[] = {
      {"mode", required_argument, nullptr, 'm'},
      {"verbose", no_argument, nullptr, 'v'},
      {nullptr, 0, nullptr, 0},
  };
  for (auto const &c : cases) {
    auto parse = [&] {
      std::vector<char *> argv = {const_cast<char *>("tarvel")};
      for (auto const &a : c.args)
        argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      int optc;
      do {
        optc = getopt_long(static_cast<int>(argv.size() - 1), argv.data(), "m:v", options, nullptr);
      } while (optc != '?' && optc != -1);
    };
    std::string expected = libc_under(true, parse).err;
    if (expected == libc_under(false, parse).err)
      GTEST_SKIP() << "the C library's German messages are missing (Debian package libc-l10n)";
    ASSERT_NE(expected, "") << c.what;

    RunResult r = run_german(c.args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, expected + try_help_de) << c.what;
  }
  EXPECT_FALSE(exists("b"));
}

// Whatever the program prints first loads the locale: a -v line (quotation marks only,
// or with a translated part), a diagnostic with the system's German text, and the
// strip program's child, which reports that the program cannot be run before the
// placing process has printed anything.
TEST_F(German, FirstTextOfARunIsGerman) {
  write_file("a", "alpha\n");
  write_file("f", "");
  make_dir("d");
  write_file("d/b", "old\n");
  RunCase const cases[] = {
      {"-v line", {"-v", "a", "d"}, 0, "„a“ -> „d/a“\n", ""},
      {"-v line with backup",
       {"-v", "-b", "a", "d/b"},
       0,
       "„a“ -> „d/b“ (Sicherung: „d/b~“)\n",
       ""},
      {"system error",
       {"f/x", "d"},
       1,
       "",
       "tarvel: Dateistatus von „f/x“ kann nicht ermittelt werden: " + german_strerror(ENOTDIR) +
           "\n"},
      {"strip program that cannot be run",
       {"-s", "--strip-program=./kein-strip", "a", "s"},
       1,
       "",
       "tarvel: ./kein-strip kann nicht ausgeführt werden: " + german_strerror(ENOENT) +
           "\ntarvel: der strip-Prozess wurde nicht regulär beendet\n"},
  };
  for (auto const &c : cases)
    expect_result(run_german(c.args), c.status, c.out, c.err, c.what);
  EXPECT_EQ(read_file("d/a"), "alpha\n");
  EXPECT_EQ(read_file("d/b"), "alpha\n");
  EXPECT_EQ(read_file("d/b~"), "old\n");
  EXPECT_FALSE(exists("s"));
}

}  // namespace
