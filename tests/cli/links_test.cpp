// --link=KIND: DEST becomes a symbolic link holding SOURCE, a symbolic link
// relative to DEST's directory, or a hard link to SOURCE, made under a hidden
// name and published like a copy (backups, --atomic, -v and the failure
// rules of a copy); what does not apply to a link is refused or warned
// about; the metalog records links, and a real mtree reader turns an
// unprivileged staging with links into an archive.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "safety.h"

namespace {

std::string const kLibrary = "the library\n";

class Links : public SafetyTest {
 protected:
  // A tree to link in, in the directory ROW: ROW/lib/libfoo.so.1 and
  // ROW/lib/libbar.so.1, and an empty ROW/bin.
  void make_tree(std::string const &row) {
    make_dir(row);
    make_dir(row + "/lib");
    make_dir(row + "/bin");
    write_file(row + "/lib/libfoo.so.1", kLibrary);
    write_file(row + "/lib/libbar.so.1", kLibrary);
  }

  // Expect REL to be what KIND makes from SOURCE (REL_SOURCE in the scratch
  // directory): a symbolic link holding TARGET, or a hard link to it.
  void expect_link(std::string const &kind, std::string const &rel, std::string const &target,
                   std::string const &rel_source, std::string const &what) {
    FileState now = state_of(rel);
    ASSERT_TRUE(now.exists) << what << ": " << rel << " is missing";
    if (kind == "hard") {
      EXPECT_EQ(now.type, static_cast<mode_t>(S_IFREG)) << what;
      EXPECT_EQ(now.ino, state_of(rel_source).ino) << what << ": " << rel << " is no hard link";
      EXPECT_EQ(now.content, kLibrary) << what;
    } else {
      EXPECT_EQ(now.type, static_cast<mode_t>(S_IFLNK)) << what;
      EXPECT_EQ(now.content, target) << what << ": what " << rel << " holds";
    }
  }

  // Expect the directory REL to hold exactly NAMES: no hidden name is left.
  void expect_names(std::string const &rel, std::vector<std::string> const &names,
                    std::string const &what) {
    EXPECT_EQ(names_in(rel), names) << what << ": in " << rel;
  }
};

char const *const kKinds[] = {"symbolic", "relative", "hard"};

// Each kind in each operand form. A symbolic link holds the source exactly
// as given, even where that leads nowhere from the link's directory.
TEST_F(Links, EachKindInEachOperandForm) {
  struct Case {
    char const *form;
    std::vector<std::string> operands;  // after --link=KIND, in the row
    char const *dest;                   // a link made, in the row
    char const *source;                 // what it links to, in the row
    char const *symbolic;               // what a symbolic link holds
    char const *relative;               // and a relative one
    char const *dir;                    // the destination's directory
    std::vector<std::string> names;     // exactly what it holds afterwards
  } const cases[] = {
      {"SOURCE DEST",
       {"lib/libfoo.so.1", "lib/libfoo.so"},
       "lib/libfoo.so",
       "lib/libfoo.so.1",
       "lib/libfoo.so.1",
       "libfoo.so.1",
       "lib",
       {"libbar.so.1", "libfoo.so", "libfoo.so.1"}},
      {"SOURCE... DIR",
       {"lib/libbar.so.1", "lib/libfoo.so.1", "bin"},
       "bin/libfoo.so.1",
       "lib/libfoo.so.1",
       "lib/libfoo.so.1",
       "../lib/libfoo.so.1",
       "bin",
       {"libbar.so.1", "libfoo.so.1"}},
      {"-t DIR SOURCE",
       {"-t", "bin", "lib/libfoo.so.1"},
       "bin/libfoo.so.1",
       "lib/libfoo.so.1",
       "lib/libfoo.so.1",
       "../lib/libfoo.so.1",
       "bin",
       {"libfoo.so.1"}},
      {"-D SOURCE DEST",
       {"-D", "lib/libfoo.so.1", "new/sub/libfoo.so"},
       "new/sub/libfoo.so",
       "lib/libfoo.so.1",
       "lib/libfoo.so.1",
       "../../lib/libfoo.so.1",
       "new/sub",
       {"libfoo.so"}},
  };
  int row_number = 0;
  for (char const *kind : kKinds) {
    for (auto const &c : cases) {
      std::string const what = std::string(kind) + ", " + c.form;
      SCOPED_TRACE(what);
      std::string const row = "row" + std::to_string(row_number++);
      make_tree(row);
      std::vector<std::string> args = {std::string("--link=") + kind};
      args.insert(args.end(), c.operands.begin(), c.operands.end());
      RunOptions o;
      o.cwd = path(row);
      RunResult r = run(args, o);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
      std::string const target = std::string(kind) == "relative" ? c.relative : c.symbolic;
      expect_link(kind, row + "/" + c.dest, target, row + "/" + c.source, what);
      expect_names(row + "/" + c.dir, c.names, what);
      // The source is never touched.
      expect_file(row + "/" + c.source, kLibrary, 0644, getuid(), getgid(), what);
    }
  }
}

// Over an existing file a link is published as a copy is: -b keeps the old
// file under its backup name, --atomic swaps it out in one step, and -v
// prints the lines a copy prints.
TEST_F(Links, BackupAtomicAndVerboseAsForCopies) {
  struct Case {
    char const *what;
    std::vector<std::string> options;
    char const *out;     // with 'lib/libfoo.so.1' -> 'bin/foo'
    char const *backup;  // the old file's backup, or null
  } const cases[] = {
      {"-v, the old file removed",
       {"-v"},
       "removed 'bin/foo'\n'lib/libfoo.so.1' -> 'bin/foo'\n",
       nullptr},
      {"-b -v", {"-b", "-v"}, "'lib/libfoo.so.1' -> 'bin/foo' (backup: 'bin/foo~')\n", "foo~"},
      {"--backup=numbered -S", {"--backup=numbered", "-S", ".old"}, "", "foo.~1~"},
      {"-S alone", {"-S", ".old"}, "", "foo.old"},
      {"--atomic -v",
       {"--atomic", "-v"},
       "removed 'bin/foo'\n'lib/libfoo.so.1' -> 'bin/foo'\n",
       nullptr},
      {"--atomic -b -v",
       {"--atomic", "-b", "-v"},
       "'lib/libfoo.so.1' -> 'bin/foo' (backup: 'bin/foo~')\n",
       "foo~"},
  };
  int row_number = 0;
  for (char const *kind : kKinds) {
    for (auto const &c : cases) {
      std::string const what = std::string(kind) + ", " + c.what;
      SCOPED_TRACE(what);
      std::string const row = "row" + std::to_string(row_number++);
      make_tree(row);
      write_file(row + "/bin/foo", "the old file", 0600);
      FileState const old_file = state_of(row + "/bin/foo");
      std::vector<std::string> args = {std::string("--link=") + kind};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {"lib/libfoo.so.1", "bin/foo"});
      RunOptions o;
      o.cwd = path(row);
      RunResult r = run(args, o);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      std::string const target =
          std::string(kind) == "relative" ? "../lib/libfoo.so.1" : "lib/libfoo.so.1";
      expect_link(kind, row + "/bin/foo", target, row + "/lib/libfoo.so.1", what);
      std::vector<std::string> names = {"foo"};
      if (c.backup != nullptr) {
        expect_unchanged(row + "/bin/" + c.backup, old_file, what + ": the backup");
        names.insert(names.begin(), c.backup);
        std::sort(names.begin(), names.end());
      }
      expect_names(row + "/bin", names, what);
    }
  }
}

// A build that runs its install rule again replaces each link with an equal
// one: the link already there is no reason to refuse, even when it leads to
// the source or is another name of it.
TEST_F(Links, RunningAgainReplacesTheLink) {
  int row_number = 0;
  for (char const *kind : kKinds) {
    SCOPED_TRACE(kind);
    std::string const row = "row" + std::to_string(row_number++);
    make_tree(row);
    RunOptions o;
    o.cwd = path(row);
    for (int run_number = 1; run_number <= 2; run_number++) {
      SCOPED_TRACE("run " + std::to_string(run_number));
      RunResult r =
          run({std::string("--link=") + kind, "-v", "lib/libfoo.so.1", "lib/libfoo.so"}, o);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, std::string(run_number == 2 ? "removed 'lib/libfoo.so'\n" : "") +
                           "'lib/libfoo.so.1' -> 'lib/libfoo.so'\n");
      EXPECT_EQ(r.err, "");
      std::string const target =
          std::string(kind) == "relative" ? "libfoo.so.1" : "lib/libfoo.so.1";
      expect_link(kind, row + "/lib/libfoo.so", target, row + "/lib/libfoo.so.1", kind);
      expect_names(row + "/lib", {"libbar.so.1", "libfoo.so", "libfoo.so.1"}, kind);
    }
  }
}

// A relative target is computed from where both names really are: ".." and
// links on either path count for what they lead to, and the source need not
// exist.
TEST_F(Links, RelativeTargetFromTheRealPaths) {
  make_tree("t");
  ASSERT_EQ(symlink("lib", path("t/lib64").c_str()), 0);
  ASSERT_EQ(symlink("t/lib", path("libdir").c_str()), 0);
  make_dir("t/usr");
  make_dir("t/usr/lib");
  struct Case {
    char const *what;
    std::string source;
    std::string dest;
    char const *link;  // the link made, in the scratch directory
    char const *target;
  } const cases[] = {
      {"the example: one directory", path("t/usr/lib/libfoo.so.1"), path("t/usr/lib/libfoo.so"),
       "t/usr/lib/libfoo.so", "libfoo.so.1"},
      {"a link in DEST's path", "t/lib/libfoo.so.1", "t/lib64/libfoo.so", "t/lib/libfoo.so",
       "libfoo.so.1"},
      {"a link in the source's directory", "t/lib64/libbar.so.1", "t/bin/bar", "t/bin/bar",
       "../lib/libbar.so.1"},
      {"a link to the directory from outside", "libdir/libbar.so.1", "t/usr/lib/bar",
       "t/usr/lib/bar", "../../lib/libbar.so.1"},
      {"'..' in both", "t/bin/../lib/libfoo.so.1", "t/lib/../bin/foo", "t/bin/foo",
       "../lib/libfoo.so.1"},
      {"'..' in DEST through a link", "t/lib/libfoo.so.1", "t/lib64/../bin/foo2", "t/bin/foo2",
       "../lib/libfoo.so.1"},
      {"the source's own last component is kept", "t/lib64", "t/bin/lib", "t/bin/lib", "../lib64"},
      {"a source in a directory that does not exist yet", "t/share/missing/x", "t/bin/x", "t/bin/x",
       "../share/missing/x"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run({"--link=relative", c.source, c.dest});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    FileState now = state_of(c.link);
    EXPECT_EQ(now.type, static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(now.content, c.target);
  }
  EXPECT_FALSE(exists("t/share")) << "a missing source directory was made";
}

// A hard link cannot leave its file system: the error is the system's, the
// destination keeps its file (its backup put back) and nothing else is left.
TEST_F(Links, HardLinkAcrossFileSystemsIsRefused) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to mount a tmpfs";
  make_tree("t");
  make_dir("t/other");
  TmpfsMount mount(path("t/other"), "size=64k");
  SKIP_OR_ASSERT_MOUNTED(mount);
  for (auto const &options : {std::vector<std::string>{}, {"-b"}, {"--atomic", "-b"}}) {
    std::string what = "options:";
    for (auto const &option : options)
      what += " " + option;
    SCOPED_TRACE(what);
    write_file("t/other/foo", "the old file");
    FileState const old_file = state_of("t/other/foo");
    RunResult r = run(arguments({{"--link=hard"}, options, {"t/lib/libfoo.so.1", "t/other/foo"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tarvel: cannot create hard link 't/other/foo' to 't/lib/libfoo.so.1': Invalid "
              "cross-device link\n");
    expect_unchanged("t/other/foo", old_file, what);
    expect_names("t/other", {"foo"}, what);
  }
}

// What does not apply to a link: refused for a hard link where it would
// change the source, otherwise ignored with one warning for the whole run;
// and a destination that must never become a link.
TEST_F(Links, RefusedAndWarnedCombinations) {
  std::string const symbolic_warning =
      "tarvel: warning: options -m, -o, -g, -p, -s and -C do not apply to symbolic links\n";
  std::string const hard_refusal =
      "tarvel: options -m, -o and -g do not apply to hard links\n" + try_help();
  struct Case {
    char const *what;
    std::vector<std::string> args;  // the sources are lib/libfoo.so.1 and lib/libbar.so.1
    int status;
    std::string err;
    bool placed;  // bin/libfoo.so.1 and bin/libbar.so.1 are made
  } const cases[] = {
      {"hard with -m", {"--link=hard", "-m", "644"}, 1, hard_refusal, false},
      {"hard with -o", {"--link=hard", "-o", "0"}, 1, hard_refusal, false},
      {"hard with -g", {"--link=hard", "-g", "0"}, 1, hard_refusal, false},
      {"hard with -p and -s",
       {"--link=hard", "-p", "-s"},
       0,
       "tarvel: warning: options -p, -s and -C do not apply to hard links\n",
       true},
      {"hard with -C",
       {"--link=hard", "-C"},
       0,
       "tarvel: warning: options -p, -s and -C do not apply to hard links\n",
       true},
      {"symbolic with -m", {"--link=symbolic", "-m", "600"}, 0, symbolic_warning, true},
      {"relative with -s", {"--link=relative", "-s"}, 0, symbolic_warning, true},
      {"relative with -p", {"--link=relative", "-p"}, 0, symbolic_warning, true},
      {"symbolic with -o and -g",
       {"--link=symbolic", "-o", "0", "-g", "0"},
       0,
       symbolic_warning,
       true},
      {"symbolic with -o and --metalog, which records it",
       {"--link=symbolic", "-o", "0", "--metalog=M"},
       0,
       "",
       true},
      {"an unknown kind",
       {"--link=soft"},
       1,
       "tarvel: invalid argument 'soft' for '--link'\nValid arguments are:\n  - 'symbolic'\n  - "
       "'relative'\n  - 'hard'\n" +
           try_help(),
       false},
  };
  int row_number = 0;
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    std::string const row = "row" + std::to_string(row_number++);
    make_tree(row);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"lib/libfoo.so.1", "lib/libbar.so.1", "bin"});
    RunOptions o;
    o.cwd = path(row);
    RunResult r = run(args, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> names;
    if (c.placed)
      names = {"libbar.so.1", "libfoo.so.1"};
    expect_names(row + "/bin", names, c.what);
    for (auto const &name : names) {
      std::string const kind = c.args[0].substr(std::string("--link=").size());
      expect_link(kind, row + "/bin/" + name, kind == "relative" ? "../lib/" + name : "lib/" + name,
                  row + "/lib/" + name, c.what);
    }
    // Neither source is changed by what was ignored.
    expect_file(row + "/lib/libfoo.so.1", kLibrary, 0644, getuid(), getgid(), c.what);
  }
}

// Destinations that must not become links: a directory, the very file the
// link would lead to, and -d's operands.
TEST_F(Links, DestinationsThatAreNeverReplaced) {
  make_tree("t");
  make_dir("t/bin/dir");
  ASSERT_EQ(symlink("dir", path("t/bin/dirlink").c_str()), 0);
  FileState const library = state_of("t/lib/libfoo.so.1");
  RefusalCase const cases[] = {
      {"a directory, symbolic",
       {"--link=symbolic", "-T", "t/lib", "t/bin/dir"},
       "tarvel: cannot overwrite directory 't/bin/dir' with non-directory\n"},
      {"a directory, hard, with --atomic",
       {"--link=hard", "--atomic", "-T", "t/lib/libfoo.so.1", "t/bin/dir"},
       "tarvel: cannot overwrite directory 't/bin/dir' with non-directory\n"},
      {"a directory, relative, with -b",
       {"--link=relative", "-b", "-T", "t/lib", "t/bin/dir"},
       "tarvel: cannot overwrite directory 't/bin/dir' with non-directory\n"},
      {"the file a symbolic link would lead to",
       {"--link=symbolic", "libfoo.so.1", "t/lib/libfoo.so.1"},
       "tarvel: 'libfoo.so.1' and 't/lib/libfoo.so.1' are the same file\n"},
      {"the file a relative link would lead to, with --atomic",
       {"--link=relative", "--atomic", "t/lib/libfoo.so.1", "t/lib/libfoo.so.1"},
       "tarvel: 't/lib/libfoo.so.1' and 't/lib/libfoo.so.1' are the same file\n"},
      {"a hard link's own source",
       {"--link=hard", "t/lib/libfoo.so.1", "t/lib/libfoo.so.1"},
       "tarvel: 't/lib/libfoo.so.1' and 't/lib/libfoo.so.1' are the same file\n"},
      {"-d",
       {"--link=symbolic", "-d", "t/bin/new"},
       "tarvel: the --link option may not be used when tarveling a directory\n"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    expect_result(run(c.args), 1, "", c.err, c.what);
    expect_unchanged("t/lib/libfoo.so.1", library, c.what);
    EXPECT_TRUE(is_directory(path("t/bin/dir")));
    expect_names("t/bin", {"dir", "dirlink"}, c.what);
    expect_names("t/bin/dir", {}, c.what);
    expect_names("t/lib", {"libbar.so.1", "libfoo.so.1"}, c.what);
  }
}

// The metalog's lines for links: a symbolic link with the -o and -g owner
// (or root's) and its target escaped like a name, a hard link as the file
// it shares.
TEST_F(Links, MetalogRecordsLinks) {
  make_tree("t");
  make_dir("t/stage");
  make_dir("t/stage/lib");
  write_file("t/stage/lib/libfoo.so.1", kLibrary);
  struct Case {
    char const *what;
    std::vector<std::string> args;  // with --metalog=M --destdir=stage, in t
    std::string line;               // up to " size=" for a file
  } const cases[] = {
      {"relative, unprivileged, no owner given",
       {"--unprivileged", "--link=relative", "stage/lib/libfoo.so.1", "stage/lib/libfoo.so"},
       "./lib/libfoo.so type=link uname=root gname=root mode=0777 link=libfoo.so.1\n"},
      {"symbolic, unprivileged, -o and -g given by number",
       {"--unprivileged", "-o", "4242", "-g", "4343", "--link=symbolic", "a target#with space",
        "stage/lib/odd"},
       "./lib/odd type=link uid=4242 gid=4343 mode=0777 link=a\\040target\\043with\\040space\n"},
      {"hard",
       {"--unprivileged", "--link=hard", "stage/lib/libfoo.so.1", "stage/lib/hard"},
       "./lib/hard type=file uname=root gname=root mode=0644"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--metalog=M", "--destdir=stage"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions o;
    o.cwd = path("t");
    RunResult r = run(args, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string const log = read_file("t/M");
    std::string line = log;
    if (c.line.find(" type=file ") != std::string::npos) {
      line = log.substr(0, log.find(" size="));
      EXPECT_NE(log.find(" size=12 "), std::string::npos) << log;
      // The digest of "the library\n".
      EXPECT_NE(log.find(" sha256digest="
                         "3f02904d2df34cd300e9805e319e73d6aadfb6796fe042d3b76f7176084750f7"),
                std::string::npos)
          << log;
    }
    EXPECT_EQ(line, c.line);
    unlink(path("t/M").c_str());
  }
}

// An unprivileged staging that needs nothing else: a program with an owner
// and group only the target's databases know, a relative link to it, and an
// archive made from the metalog by a real mtree reader, whose entries show
// the link and the owners.
TEST_F(Links, UnprivilegedStagingBecomesAnArchive) {
  std::string const bsdtar = find_program("bsdtar");
  if (bsdtar.empty())
    GTEST_SKIP() << "bsdtar (libarchive-tools) is not installed";
  make_dir("etc");
  write_file(
      "etc/passwd",
      "root:x:0:0:root:/root:/bin/sh\n_tarvel-target:x:4242:4343::/nonexistent:/bin/false\n");
  write_file("etc/group", "root:x:0:\n_tarvel-tgroup:x:4343:\n");
  make_dir("stage");
  write_file("prog", "#!/bin/sh\necho the program\n", 0755);
  for (char const *name : {"", "stage", "prog", "etc", "etc/passwd", "etc/group"})
    ASSERT_TRUE(give_to_unprivileged(path(name)));
  RunOptions o = running_as_root() ? as_nobody(path("")) : RunOptions{};
  std::vector<std::string> const staging = {"--unprivileged", "--metalog=METALOG",
                                            "--destdir=stage", "--user-database=etc", "-D"};
  std::vector<std::vector<std::string>> const steps = {
      {"-o", "_tarvel-target", "-g", "_tarvel-tgroup", "-m", "4750", "prog", "stage/usr/bin/prog"},
      {"-o", "_tarvel-target", "--link=relative", "stage/usr/bin/prog", "stage/usr/sbin/prog"},
  };
  for (auto const &step : steps) {
    std::vector<std::string> args = staging;
    args.insert(args.end(), step.begin(), step.end());
    RunResult r = run(args, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  FileState link = state_of("stage/usr/sbin/prog");
  EXPECT_EQ(link.type, static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(link.content, "../bin/prog");

  RunOptions in_stage = o;
  in_stage.cwd = path("stage");
  in_stage.program = bsdtar;
  RunResult made = run({"-cf", "../pkg.tar", "@../METALOG"}, in_stage);
  ASSERT_EQ(made.status, 0) << made.err << "\n" << read_file("METALOG");
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(made.err, "");

  RunOptions listing = o;
  listing.program = bsdtar;
  RunResult listed = run({"-tvf", "pkg.tar"}, listing);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  // Type and mode, owner, group and name of every entry, in the metalog's
  // order; the link with its target.
  std::vector<std::string> entries;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, links, user, group, size, month, day, time, name, rest;
    fields >> mode >> links >> user >> group >> size >> month >> day >> time >> name;
    std::getline(fields, rest);
    entries.push_back(mode + " " + user + " " + group + " " + name + rest);
  }
  std::vector<std::string> const expected = {
      "drwxr-xr-x root root ./usr/",
      "drwxr-xr-x root root ./usr/bin/",
      "-rwsr-x--- _tarvel-target _tarvel-tgroup ./usr/bin/prog",
      "drwxr-xr-x root root ./usr/sbin/",
      "lrwxrwxrwx _tarvel-target root ./usr/sbin/prog -> ../bin/prog",
  };
  EXPECT_EQ(entries, expected) << listed.out;

  make_dir("out");
  ASSERT_TRUE(give_to_unprivileged(path("out")));
  RunOptions extracting = listing;
  extracting.cwd = path("out");
  RunResult extracted = run({"-xf", "../pkg.tar"}, extracting);
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(extracted.err, "");
  EXPECT_EQ(read_file("out/usr/sbin/prog"), "#!/bin/sh\necho the program\n");
  EXPECT_EQ(state_of("out/usr/sbin/prog").content, "../bin/prog");
}

}  // namespace
