// The command line: operand counts, option checks, help and version texts.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "harness.h"

namespace {

// Gives each test the same small scratch tree: two files with different contents and an empty
// directory. Names such as x, y, z and out are deliberately not made here, so a test can take
// their absence as proof that a refused run created nothing, and their content as proof that this
// run did the copying.
class CommandLine : public ScratchTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns from here at once, so nothing is written into a
    // scratch directory that was not set up.
    ASSERT_NO_FATAL_FAILURE(ScratchTest::SetUp());
    write_file("a", "alpha\n");
    write_file("b", "beta\n");
    make_dir("d");
  }
};

// Builds one whole line of standard error: diag("missing file operand") is "tarvel: missing file
// operand\n". The tests compare standard error for equality, so joining diag() with another diag()
// or with try_help() also fixes the order of the lines and rules out extra ones.
std::string diag(std::string const &message) {
  return "tarvel: " + message + "\n";
}

// The number of operands allowed depends on the options. With -T two are the limit, so of a, b and
// c the message names c, the first one too many; -d together with -T is held to the same limit and
// names z.
TEST_F(CommandLine, OperandCountErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {{}, diag("missing file operand") + try_help()},
      {{"-d"}, diag("missing file operand") + try_help()},
      {{"-t", "d"}, diag("missing file operand") + try_help()},
      {{"a"}, diag("missing destination file operand after 'a'") + try_help()},
      {{"-T", "a", "b", "c"}, diag("extra operand 'c'") + try_help()},
      {{"-d", "-T", "x", "y", "z"}, diag("extra operand 'z'") + try_help()},
      // An invalid mode is looked at only after the operands.
      {{"-m", "bogus"}, diag("missing file operand") + try_help()},
  };
  for (auto const &c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // One case asks for directories x, y and z with -d. Had the operands been worked on before they
  // were counted, x would exist by now.
  EXPECT_FALSE(exists("x"));
}

// Unlike the operand count errors, none of these messages is followed by try_help(), and the
// equality check below would fail if the hint were printed.
TEST_F(CommandLine, FatalChecks) {
  // A regular file, so that a path through it fails with "Not a directory", while the nodir and
  // missing cases fail with "No such file or directory". The two reasons must stay apart in the
  // messages.
  write_file("f", "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {{"-t", "d", "-T", "a"},
       diag("cannot combine --target-directory (-t) and --no-target-directory (-T)")},
      {{"a", "b", "c"}, diag("target 'c' is not a directory")},
      {{"a", "nodir/"}, diag("target 'nodir/' is not a directory: No such file or directory")},
      {{"-D", "a", "nodir/"},
       diag("target 'nodir/' is not a directory: No such file or directory")},
      {{"a", "f/"}, diag("failed to access 'f/': Not a directory")},
      {{"a", "f/g"}, diag("failed to access 'f/g': Not a directory")},
      {{"-t", "d", "-t", "d", "a"}, diag("multiple target directories specified")},
      // -t is checked as soon as it is read, before the invalid option after it.
      {{"-t", "f", "--bogus", "a"}, diag("target 'f' is not a directory")},
      {{"-t", "missing", "a"}, diag("failed to access 'missing': No such file or directory")},
      {{"-d", "-s", "x"}, diag("the strip option may not be used when tarveling a directory")},
      {{"-d", "-t", "d", "x"}, diag("target directory not allowed when tarveling a directory")},
      {{"-m", "bogus", "a", "b"}, diag("invalid mode 'bogus'")},
      {{"-o", "-1", "a", "x"}, diag("invalid user '-1'")},
      {{"-o", "2147483648", "a", "x"}, diag("invalid user '2147483648'")},
      {{"-g", "2147483648", "a", "x"}, diag("invalid group '2147483648'")},
      {{"-o", "nosuchuserhere", "a", "x"}, diag("invalid user 'nosuchuserhere'")},
      // A number must be all there is: a typo never gives files to a low id.
      {{"-o", "12abc", "a", "x"}, diag("invalid user '12abc'")},
      {{"-o", "08", "a", "x"}, diag("invalid user '08'")},
      {{"-g", "1e3", "a", "x"}, diag("invalid group '1e3'")},
      {{"-g", "nosuchgrouphere", "a", "x"}, diag("invalid group 'nosuchgrouphere'")},
  };
  for (auto const &c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The cases name b as a destination or as one of several sources, and x as a file or directory
  // to be made. Both are looked at once after the loop: no refused run may have changed the one or
  // made the other.
  EXPECT_EQ(read_file("b"), "beta\n");
  EXPECT_FALSE(exists("x"));
}

// One conflict is given by its short option and the other by its long one, yet both messages use
// the long name. Here the usage hint does follow the message.
TEST_F(CommandLine, CompareCombinationsAreUsageErrors) {
  RunResult r = run({"-C", "-p", "a", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, diag("options --compare (-C) and --preserve-timestamps are mutually exclusive") +
                       try_help());
  r = run({"-C", "--strip", "a", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, diag("options --compare (-C) and --strip are mutually exclusive") + try_help());
  EXPECT_FALSE(exists("x"));
}

// Every run writes to a name not used before, so the checks on content and mode cannot be met by
// what an earlier run left behind.
TEST_F(CommandLine, WarningsLetTheRunGoOn) {
  RunResult r = run({"--strip-program=nothing", "a", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, diag("WARNING: ignoring --strip-program option as -s option was not specified"));
  EXPECT_EQ(read_file("x"), "alpha\n");

  // 4755 holds the set-user-ID bit on top of the permission bits 0755. That bit is what makes
  // --compare give way, and it has to reach the new file all the same.
  r = run({"-C", "-m", "4755", "a", "y"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            diag("the --compare (-C) option is ignored when you specify a mode with non-permission "
                 "bits"));
  EXPECT_EQ(mode_of("y"), 04755u);

  // The expected text is that of a kernel without SELinux. Both options are complained about,
  // --preserve-context first, and the file is still copied.
  r = run({"--preserve-context", "--context=system_u:object_r:bin_t", "a", "z"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            diag("WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled") +
                diag("warning: ignoring --context; it requires an SELinux-enabled kernel"));
  EXPECT_EQ(read_file("z"), "alpha\n");

  // With no context value given, neither spelling has anything to warn about, so standard error
  // stays empty where the run above had a warning for --context=CTX.
  r = run({"-Z", "--context", "a", "w"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Options are taken in order, so --bogus ahead of --help is an error, while
// HelpIsCompleteAndSucceeds has them the other way round and succeeds. A shortened long option
// must fit just one name: --pre fits two and is refused, whereas --verb is accepted in
// LongOptionPrefixesAndDoubleDash.
TEST_F(CommandLine, ParserErrorsGiveTheHint) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {{"--bogus", "--help"}, "tarvel: unrecognized option '--bogus'\n" + try_help()},
      {{"-q", "a", "b"}, "tarvel: invalid option -- 'q'\n" + try_help()},
      {{"--verbose=yes", "a", "b"},
       "tarvel: option '--verbose' doesn't allow an argument\n" + try_help()},
      {{"a", "b", "-m"}, "tarvel: option requires an argument -- 'm'\n" + try_help()},
      {{"--pre", "a", "b"},
       "tarvel: option '--pre' is ambiguous; possibilities: '--preserve-timestamps' "
       "'--preserve-context'\n" +
           try_help()},
  };
  for (auto const &c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// The parser's complaint comes once, after what the options before the bad one
// printed, and those options are not taken a second time.
TEST_F(CommandLine, ParserComplaintFollowsTheOptionsBeforeIt) {
  RefusalCase const cases[] = {
      {"a warning before",
       {"--preserve-context", "--bogus", "a", "x"},
       diag("WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled") +
           "tarvel: unrecognized option '--bogus'\n" + try_help()},
      // A second reading of -t would be "multiple target directories specified".
      {"-t before",
       {"-t", "d", "--bogus", "a"},
       "tarvel: unrecognized option '--bogus'\n" + try_help()},
      {"in a cluster after a taken option",
       {"-vq", "a", "x"},
       "tarvel: invalid option -- 'q'\n" + try_help()},
      // The operands are moved behind the options while they are read.
      {"after operands and options",
       {"a", "-v", "x", "-p", "--mode"},
       "tarvel: option '--mode' requires an argument\n" + try_help()},
  };
  // Standard output has to be empty even for the cases that give -v, since the bad option ends the
  // run before a copy could be reported.
  for (auto const &c : cases)
    expect_result(run(c.args), 1, "", c.err, c.what);
  EXPECT_FALSE(exists("x"));
  // With -t d the copy would have landed here, not in x, so that case needs a check of its own.
  EXPECT_FALSE(exists("d/a"));
}

TEST_F(CommandLine, OptionalArgumentsOnlyWithEquals) {
  // "simple" after --backup is the source operand, not the method.
  write_file("simple", "source\n");
  RunResult r = run({"--backup", "simple", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("b"), "source\n");
  EXPECT_EQ(read_file("b~"), "beta\n");

  // Builds on the run before: b now holds "source\n", and that is what must turn up in b.~1~. The
  // b~ left by the first run does not count as a numbered backup, so numbering starts at 1.
  r = run({"--backup=numbered", "a", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("b.~1~"), "source\n");
}

// --verb is long enough to be unique, because --version parts from --verbose right after "--ver".
// Without the double dash, -src would be read as a cluster of short options instead of a file
// name.
TEST_F(CommandLine, LongOptionPrefixesAndDoubleDash) {
  write_file("-src", "dash\n");
  RunResult r = run({"--verb", "--", "-src", "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "'-src' -> 'out'\n");
  EXPECT_EQ(read_file("out"), "dash\n");
}

// The same kind of command line is read in two ways. With the variable set, a ends the options, so
// -v is a third operand and, being last, would have to be a directory. Without it, -v is still
// found behind the operands and the copy is reported.
TEST_F(CommandLine, PosixlyCorrectStopsAtTheFirstOperand) {
  RunOptions posix;
  posix.env = {"POSIXLY_CORRECT=1"};
  RunResult r = run({"a", "b", "-v"}, posix);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, diag("target '-v' is not a directory"));

  r = run({"a", "x", "-v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "'a' -> 'x'\n");
}

TEST_F(CommandLine, LastOperandDirectoryTakesTheSources) {
  // The link's target is relative and resolves from the scratch directory where the link itself
  // lies. A link to a directory must serve as the target just as the directory would.
  ASSERT_EQ(symlink("d", path("dlink").c_str()), 0);
  RunResult r = run({"a", "b", "dlink"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("d/a"), "alpha\n");
  EXPECT_EQ(read_file("d/b"), "beta\n");

  // With -D and an existing directory no leading directories are made.
  r = run({"-D", "-v", "a", "d/"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The first run already put a copy at d/a, which is why a removal is reported before the copy.
  // The slash given in "d/" is not doubled in the printed name.
  EXPECT_EQ(r.out, "removed 'd/a'\n'a' -> 'd/a'\n");
}

TEST_F(CommandLine, NumericIdsNeedRoot) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  // Ids are read with C prefixes: 0x1F4 is 256 + 240 + 4 = 500, and 0764 is octal, 448 + 48 + 4 =
  // 500. Leading blanks are accepted, so " 77" is 77. This is also why "08" is refused in
  // FatalChecks: 8 is no octal digit.
  struct Case {
    char const *owner;
    uid_t uid;
  } const cases[] = {{"0x1F4", 500}, {"0764", 500}, {" 77", 77}};
  for (auto const &c : cases) {
    RunResult r = run({"-o", c.owner, "-g", c.owner, "a", "x"});
    EXPECT_EQ(r.status, 0) << c.owner << ": " << r.err;
    EXPECT_EQ(stat_of("x").st_uid, c.uid) << c.owner;
    EXPECT_EQ(stat_of("x").st_gid, c.uid) << c.owner;
  }
}

// 2147483647 is the largest id read as a number (2147483648 is refused with
// the other invalid ids above): as root the file gets it, anyone else gets as
// far as the ownership change.
TEST_F(CommandLine, LargestNumericIdIsAccepted) {
  // An account or group with this very name could be found by name and give another id, and the
  // checks below would then say nothing about reading numbers.
  if (getpwnam("2147483647") != nullptr || getgrnam("2147483647") != nullptr)
    GTEST_SKIP() << "a user or group is named 2147483647 here";
  uid_t const largest = 2147483647;
  make_dir("own");
  // The ordinary identity must be able to create own/x. Otherwise the run would fail on creating
  // the file and never get to the ownership change whose message is expected.
  ASSERT_TRUE(give_to_unprivileged(path("own")));
  RunOptions ordinary;  // as root, the ordinary identity; otherwise the caller
  if (running_as_root()) {
    ordinary.uid = kUnprivilegedId;
    ordinary.gid = kUnprivilegedId;
  }
  for (char const *option : {"-o", "-g"}) {
    SCOPED_TRACE(option);
    if (running_as_root()) {
      RunResult r = run({option, "2147483647", "a", "x"});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
      struct stat st = stat_of("x");
      // Only the id that was asked for may change. The letter after the dash tells which one that
      // is, and the other must still be the caller's.
      if (option[1] == 'o') {
        EXPECT_EQ(st.st_uid, largest);
        EXPECT_EQ(st.st_gid, getgid());
      } else {
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_EQ(st.st_gid, largest);
      }
    }
    // Root runs this under the unprivileged ids set above, any other caller under its own. Either
    // way an unprivileged process may not give the file to this id, so the error shows that the
    // number itself was accepted.
    RunResult r = run({option, "2147483647", "a", "own/x"}, ordinary);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tarvel: cannot change ownership of 'own/x': Operation not permitted\n");
  }
}

TEST_F(CommandLine, HelpIsCompleteAndSucceeds) {
  // --help ends the run as soon as it is read, so the bad option behind it is never complained
  // about.
  RunResult r = run({"--help", "--bogus"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string const expected =
      "Usage: tarvel [OPTION]... [-T] SOURCE DEST\n"
      "  or:  tarvel [OPTION]... SOURCE... DIRECTORY\n"
      "  or:  tarvel [OPTION]... -t DIRECTORY SOURCE...\n"
      "  or:  tarvel [OPTION]... -d DIRECTORY...\n"
      "\n"
      "This tarvel program copies files (often just compiled) into destination\n"
      "locations you choose.";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  // The text is pinned at its start and its end, and in between by these pieces, which may stand
  // anywhere. Wording outside them can change without failing the test.
  char const *const pieces[] = {
      "\nIn the first three forms, copy SOURCE to DEST or multiple SOURCE(s) to\n"
      "the existing DIRECTORY, while setting permission modes and owner/group.\n"
      "In the 4th form, create all components of the given DIRECTORY(ies).\n"
      "\nMandatory arguments to long options are mandatory for short options too.\n"
      "      --backup[=CONTROL]  make a backup of each existing destination file\n",
      "  -v, --verbose       print the name of each directory as it is created\n"
      "      --preserve-context  preserve SELinux security context\n"
      "  -Z, --context[=CTX]     set SELinux security context of destination file to\n"
      "                            default type, or to CTX if specified\n"
      "      --help     display this help and exit\n"
      "      --version  output version information and exit\n"
      "\nThe backup suffix is '~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n",
      ("  simple, never   always make simple backups\n"
       "\nOrvan quenbox online help: <"),
      "For complete documentation, run: info quenbox 'tarvel invocation'\n",
  };
  for (char const *piece : pieces)
    EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
  // 66 is the length of this last line with its newline. It has to change along with the text, or
  // the comparison starts at the wrong byte.
  EXPECT_EQ(r.out.substr(r.out.size() - 66),
            "For complete documentation, run: info quenbox 'tarvel invocation'\n");
}

TEST_F(CommandLine, VersionText) {
  RunResult r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind with position 0 matches only at the very start, so this is a "begins with" check that
  // leaves the version number after it open.
  EXPECT_EQ(r.out.rfind("tarvel (Orvan quenbox) ", 0), 0u) << r.out;
  // Version line, copyright line, three licence lines, an empty line, the author.
  size_t lines = 0;
  // Counting newlines rather than lines means that the last line has to end in one too to reach
  // seven.
  for (char c : r.out)
    lines += c == '\n';
  EXPECT_EQ(lines, 7u);
  EXPECT_NE(r.out.find("\n\nWritten by "), std::string::npos);
  // The licence it names is there, or the text says it will be once the
  // program is installed: the program under test runs from its build tree.
  std::string const installed = "License: MIT; its terms are in ";
  std::string const to_come = "License: MIT; once installed, its terms are in ";
  size_t const line = r.out.find("\nLicense: MIT; ");
  ASSERT_NE(line, std::string::npos) << r.out;
  // The search above matched from the newline before the licence line. Adding 1 skips it, and the
  // length stops short of the next newline, so text is that line alone.
  std::string const text = r.out.substr(line + 1, r.out.find('\n', line + 1) - line - 1);
  bool const there = text.rfind(installed, 0) == 0;
  ASSERT_TRUE(there || text.rfind(to_come, 0) == 0) << text;
  // What remains after the opening words is the file's path and one closing character, which the
  // final - 1 drops.
  std::string const file = text.substr((there ? installed : to_come).size(),
                                       text.size() - (there ? installed : to_come).size() - 1);
  // The wording and the disk have to agree in both directions: "its terms are in" needs the file
  // to be there, and "once installed" needs it to be absent.
  EXPECT_EQ(access(file.c_str(), F_OK) == 0, there) << text;
}

TEST_F(CommandLine, LostStandardOutputIsAFailure) {
  RunOptions full;
  full.stdout_mode = RunOptions::dev_full;
  RunResult r = run({"--version"}, full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvel: write error: No space left on device\n");

  // The copy itself succeeds and x is complete. Only the -v report is lost, and that alone must
  // turn the exit status to 1.
  r = run({"-v", "a", "x"}, full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvel: write error: No space left on device\n");
  EXPECT_EQ(read_file("x"), "alpha\n");

  // A closed standard output that nothing is written to is no failure.
  RunOptions closed;
  // Without -v a copy prints nothing, so the closed descriptor is never needed and the run has to
  // succeed without a message.
  closed.stdout_mode = RunOptions::closed;
  r = run({"a", "y"}, closed);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
