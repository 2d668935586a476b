// The program under a German locale: its messages come from the German
// catalogue built in the build tree, names are quoted with the catalogue's
// marks, and the help text keeps its layout. The binary under test is the
// program built to read the build tree's catalogues; the locale itself is
// generated into a scratch directory that LOCPATH points to.
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>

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
  struct Case {
    char const *what;
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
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
  for (auto const &c : cases) {
    RunResult r = run_german(c.args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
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

}  // namespace
