// Strip, times, ownership and mode of a placed file.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "safety.h"

namespace {

// Checks what happens to a file once its data is copied: stripping, times, ownership and mode, and
// what stays behind when one of these steps fails. Most strip tests put a small shell script in
// place of the real program; it records its arguments, changes the copy or fails on demand, and
// the test then reads the traces it left. Scripts are found through PATH, set by with_bin_first,
// or named by an option or the environment. A script has to be written before the run that uses
// it. Several tests run the plain and the stripped way through the same expectations, as both
// should leave the same result.
class Finishing : public SafetyTest {
 protected:
  // A stand-in strip program named NAME in the scratch bin directory.
  void fake_strip(std::string const &name, std::string const &body) {
    // Tests call this several times, so the directory is made only by the first call. Writing the
    // same name again replaces the script.
    if (!exists("bin"))
      make_dir("bin");
    write_file("bin/" + name, "#!/bin/sh\n" + body + "\n", 0755);
  }
  RunOptions with_bin_first() {
    RunOptions o;
    char const *p = getenv("PATH");
    o.env = {"PATH=" + path("bin") + ":" + (p != nullptr ? p : "/usr/bin:/bin")};
    return o;
  }
};

TEST_F(Finishing, StripProgramGetsExactlyItsNameAndTheDestination) {
  write_file("src", "program");
  // printf repeats its format for each argument, so "args" holds the program's name and every
  // argument, each closed by "|". One argument too many would show as one more field. The record
  // is placed beside the script through $0, whatever directory the script is started in.
  fake_strip("strip",
             "printf '%s|' \"$0\" \"$@\" > \"$(dirname \"$0\")/args\"; echo stripped > \"$1\"");
  RunResult r = run({"-s", "src", "dst"}, with_bin_first());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("bin/args"), path("bin/strip") + "|dst|");
  EXPECT_EQ(read_file("dst"), "stripped\n");
  EXPECT_EQ(mode_of("dst"), 0755u);

  // A destination that looks like an option reaches the program as a file name.
  r = run({"-s", "src", "-dash"}, with_bin_first());
  EXPECT_EQ(r.status, 1);  // "-dash" is read as options by tarvel itself
  r = run({"-s", "--", "src", "-dash"}, with_bin_first());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("bin/args"), path("bin/strip") + "|./-dash|");

  // It works on the copy in a private directory beside the destination, which
  // it is started in: its argument is the copy's own name there.
  r = run({"-s", "--strip-program=" + path("bin/strip"), "src", path("abs")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("bin/args"), path("bin/strip") + "|abs|");
  EXPECT_EQ(read_file("abs"), "stripped\n");
}

TEST_F(Finishing, FailedStripRemovesTheDestination) {
  write_file("src", "program");
  fake_strip("fails", "exit 2");
  // The shell kills itself, so the wait status tells of a signal and not of an exit code. Both
  // ways of failing give the same message.
  fake_strip("killed", "kill -9 $$");
  // A program that cannot be started gives two lines, first the reason and then the line shared by
  // the other failures.
  struct Case {
    std::string program, err;
  } const cases[] = {
      {path("bin/fails"), "tarvel: strip process terminated abnormally\n"},
      {path("bin/killed"), "tarvel: strip process terminated abnormally\n"},
      {"no-such-strip-program",
       "tarvel: cannot run no-such-strip-program: No such file or directory\n"
       "tarvel: strip process terminated abnormally\n"},
  };
  for (auto const &c : cases) {
    // A search path of plain system directories, so the missing program is
    // reported as missing whoever runs the test.
    RunOptions plain_path;
    plain_path.env = {"PATH=/usr/bin:/bin"};
    RunResult r = run({"-s", "--strip-program=" + c.program, "src", "dst"}, plain_path);
    EXPECT_EQ(r.status, 1) << c.program;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(exists("dst")) << c.program;
  }
}

TEST_F(Finishing, StripProgramFromTheEnvironment) {
  write_file("src", "program");
  make_dir("start");
  // Each program says which one ran.
  for (char const *name : {"strip", "envstrip", "optstrip"})
    fake_strip(name, std::string("echo ") + name + " > \"$1\"");
  // This script lies in the starting directory and not in bin, so a search along PATH cannot find
  // it. The name "./relstrip" works only if it is resolved from where the program was started.
  write_file("start/relstrip", "#!/bin/sh\necho relstrip > \"$1\"\n", 0755);
  struct Case {
    char const *name;
    std::vector<std::string> options;
    std::string stripprog;  // the environment's value; "-" leaves it unset
    char const *ran;        // what the destination holds afterwards
  } const cases[] = {
      {"absolute name", {"-s"}, path("bin/envstrip"), "envstrip\n"},
      {"searched for along PATH", {"-s"}, "envstrip", "envstrip\n"},
      {"relative to the starting directory", {"-s"}, "./relstrip", "relstrip\n"},
      {"empty", {"-s"}, "", "strip\n"},
      {"the option wins", {"-s", "--strip-program=optstrip"}, "envstrip", "optstrip\n"},
      {"without -s", {}, "envstrip", "program"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a run that placed nothing could pass on the destination left by the case
    // before.
    ASSERT_TRUE(remove_tree(path("start/dst")));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {path("src"), "dst"});
    RunOptions o = with_bin_first();
    o.cwd = path("start");
    o.env.push_back("STRIPPROG=" + c.stripprog);
    RunResult r = run(args, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("start/dst"), c.ran);
    // The exact listing also shows that no private directory was left in the starting directory.
    EXPECT_EQ(names_in("start"), (std::vector<std::string>{"dst", "relstrip"}));
  }
  // Named by the environment, it is looked up and reported like the option.
  RunOptions o = with_bin_first();
  o.env.push_back("STRIPPROG=no-such-strip-program");
  RunResult r = run({"-s", "src", "dst"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tarvel: cannot run no-such-strip-program: No such file or directory\n"
            "tarvel: strip process terminated abnormally\n");
  EXPECT_FALSE(exists("dst"));
}

TEST_F(Finishing, StripProgramGetsTheCallersFileCreationMask) {
  write_file("src", "program");
  // What the strip program creates takes the mask its caller chose.
  fake_strip("strip", "umask > '" + path("mask") + "'; : > '" + path("made") + "'");
  for (int mask : {022, 077}) {
    SCOPED_TRACE(mask);
    RunOptions o = with_bin_first();
    o.umask = mask;
    RunResult r = run({"-s", "src", "dst"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("mask"), mask == 022 ? "0022\n" : "0077\n");
    // A redirection creates files with 0666 less the mask: 0644 for 022 and 0600 for 077. The
    // destination has 0755 under both masks, as its mode is set outright.
    EXPECT_EQ(mode_of("made"), static_cast<mode_t>(0666 & ~mask));
    EXPECT_EQ(mode_of("dst"), 0755u);
    // Redirecting into an existing file keeps its mode, so without the removal the second round
    // would still see 0644 from the first.
    ASSERT_TRUE(remove_tree(path("made")));
  }
}

TEST_F(Finishing, PrivateDirectoryGoesWithAllItHolds) {
  make_dir("src");
  write_file("src/a", "A");
  write_file("src/b", "B");
  // "keep" and "keepdir" lie outside the destination and are reached by links the script makes
  // inside the private directory. Clearing that directory has to remove the links themselves and
  // never go through them.
  write_file("keep", "outside", 0644);
  make_dir("keepdir");
  write_file("keepdir/f", "outside", 0644);
  // The strip program does SCRIPT to "a" only; "b" is stripped as usual.
  struct Case {
    char const *name;
    char const *script;
    bool fails;
  } const cases[] = {
      {"a file beside the copy", "echo x > leftover.tmp", false},
      {"a file beside the copy, failing", "echo x > leftover.tmp; exit 1", true},
      {"an empty directory", "mkdir sub", false},
      {"a tree with links out of it, failing",
       "mkdir -p sub/deeper && echo x > sub/deeper/f && ln -s \"$DIR/keep\" sub/link && "
       "ln -s \"$DIR/keepdir\" dirlink; exit 1",
       true},
      {"a directory without access for its owner", "mkdir sub && : > sub/f && chmod 0 sub", false},
      {"the copy removed, failing", "rm -f \"$1\"; exit 1", true},
      {"the copy replaced by a directory, failing", "rm -f \"$1\"; mkdir \"$1\"; exit 1", true},
  };
  // An ordinary user may not read a directory without access even when it
  // is their own; root may.
  std::vector<bool> identities = {false};
  if (running_as_root())
    identities.push_back(true);
  for (auto const &c : cases) {
    for (bool nobody : identities) {
      SCOPED_TRACE(std::string(c.name) + (nobody ? ", as another user" : ""));
      // The previous round may have left files, or a directory owned by the other identity, so "d"
      // is made afresh each time.
      ASSERT_TRUE(remove_tree(path("d")));
      make_dir("d");
      if (nobody) {
        ASSERT_TRUE(give_to_unprivileged(path("d")));
      }
      // The guard ends the script with success for any argument but "a", so "b" shows that the run
      // goes on after a failure. DIR gives the script the scratch directory's full path for its
      // links. Without an explicit exit, the script's status is that of its last command.
      fake_strip("strip", "DIR='" + dir_ + "'; [ \"$1\" = a ] || exit 0\n" + c.script);
      RunResult r = run({"-s", "--strip-program=" + path("bin/strip"), "-t", "d", "src/a", "src/b"},
                        nobody ? as_nobody() : RunOptions{});
      EXPECT_EQ(r.status, c.fails ? 1 : 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.fails ? "tarvel: strip process terminated abnormally\n" : "");
      // A private directory left behind would show here as an additional name. When stripping
      // fails, "a" has to be gone even if the script had replaced the copy by a directory.
      EXPECT_EQ(names_in("d"),
                c.fails ? std::vector<std::string>{"b"} : (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(read_file("d/b"), "B");
      EXPECT_EQ(read_file("keep"), "outside");
      EXPECT_EQ(read_file("keepdir/f"), "outside");
    }
  }
}

TEST_F(Finishing, PrivateDirectoryThatCannotBeMadeOrRemovedFailsTheOperand) {
  USABLE_STRACE_OR_SKIP(strace);
  write_file("src", "program");
  std::vector<std::string> const args = {"-s", "--strip-program=/bin/true", "src", "d/dst"};
  // Which open and which status read follow the making of the directory:
  // count them in a first run.
  make_dir("d");
  // The later runs make the Nth call of a kind fail, so N has to be known first. It holds only
  // while those runs make the same calls in the same order, hence the same arguments and a fresh
  // "d" each time.
  RunResult counted = run_traced(strace, {"-e", "trace=mkdirat,openat,newfstatat,fstat"}, args);
  ASSERT_EQ(counted.status, 0) << counted.err;
  size_t opens = 0, stats = 0, open_nth = 0, stat_nth = 0;
  bool made = false;
  // Finds the first openat after the private directory was made and then the first status read
  // after that openat. For a trace of openat, fstat, openat, mkdirat, openat, fstat the results
  // are open_nth 3 and stat_nth 2: calls before the mkdirat are counted but not chosen.
  for (auto const &line : trace_lines()) {
    if (line.find("mkdirat(") != std::string::npos && line.find(".tarvel-") != std::string::npos)
      made = true;
    if (line.find("openat(") != std::string::npos) {
      opens++;
      if (made && open_nth == 0)
        open_nth = opens;
    } else if (line.find("fstatat(") != std::string::npos ||
               line.find("fstat(") != std::string::npos) {
      // The name newfstatat contains "fstatat(" but not "fstat(", so both patterns are needed to
      // count the two calls.
      stats++;
      if (made && open_nth != 0 && stat_nth == 0)
        stat_nth = stats;
    }
  }
  // Zero means that no such call was seen. It has to stop the test, since calls are numbered from
  // 1 and the injection below would have nothing to aim at.
  ASSERT_NE(open_nth, 0u) << read_file("trace");
  ASSERT_NE(stat_nth, 0u) << read_file("trace");
  struct Case {
    // The first two faults strike before there is a copy, so nothing may be left. The last two
    // strike while the private directory is being cleared, when the file is already in place: it
    // stays, yet the operand still counts as failed.
    char const *name;
    std::string tracing;  // the call made to fail
    bool placed;          // the copy was made and is in place
    std::string err;      // what follows "tarvel: " on the only line
  } const cases[] = {
      {"its open", "openat:error=EACCES:when=" + std::to_string(open_nth), false,
       "cannot create regular file 'd/dst': Permission denied"},
      {"its status read", "newfstatat,fstat:error=EIO:when=" + std::to_string(stat_nth), false,
       "cannot create regular file 'd/dst': Input/output error"},
      {"reading it", "getdents64:error=EIO:when=1", true, "cannot remove 'd/.tarvel-"},
      {"removing it", "unlinkat:error=EIO:when=1", true, "cannot remove 'd/.tarvel-"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(remove_tree(path("d")));
    make_dir("d");
    RunResult r = run_traced(strace, {"-e", "inject=" + c.tracing}, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The end of the private directory's name is left out of the comparison.
    EXPECT_EQ(r.err.rfind("tarvel: " + c.err, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (c.placed) {
      // The directory that could not go is named, and nothing else is in it.
      EXPECT_NE(r.err.find("': Input/output error\n"), std::string::npos) << r.err;
      EXPECT_EQ(read_file("d/dst"), "program");
    } else {
      EXPECT_EQ(names_in("d"), std::vector<std::string>{}) << "the private directory stayed";
    }
  }
}

TEST_F(Finishing, StrippedCopyThatRunsOutOfSpaceIsLeftAsAPlainOne) {
  MOUNT_TMPFS_OR_SKIP(mnt, "mnt", "size=1m");
  // 3 MiB of data against a mount of 1 MiB, so the copy always breaks off partway.
  std::string const data = pattern(3 << 20);
  write_file("big", data, 0644);
  struct Case {
    char const *name;
    std::vector<std::string> options;
    bool old_file;  // "mnt/b" holds an old file beforehand
    std::vector<std::string> names;
  } const cases[] = {
      {"new name", {}, false, {"b"}},
      {"over an old file", {}, true, {"b"}},
      {"with a backup", {"-b"}, true, {"b"}},
  };
  for (auto const &c : cases) {
    // A stripped copy is made in a private directory, a plain one under its final name. Both have
    // to end with the same message and the same names, so the partial copy must be brought out of
    // the private directory before that is removed.
    for (bool stripped : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stripped ? ", stripped" : ", plain"));
      empty_dir("mnt");
      if (c.old_file)
        write_file("mnt/b", "old\n", 0644);
      std::vector<std::string> args = c.options;
      if (stripped)
        args.insert(args.end(), {"-s", "--strip-program=/bin/true"});
      args.insert(args.end(), {"big", "mnt/b"});
      RunResult r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "tarvel: error writing 'mnt/b': No space left on device\n");
      EXPECT_EQ(names_in("mnt"), c.names);
      std::string const left = read_file("mnt/b");
      // Only the -b case has options. There the old content has to be back; in the others, even
      // over an old file, the partial copy is what remains.
      if (c.options.empty()) {
        // The partial copy, owner-only.
        EXPECT_EQ(mode_of("mnt/b"), 0600u);
        EXPECT_LT(left.size(), data.size());
        EXPECT_EQ(data.compare(0, left.size(), left), 0) << "not a prefix of the source";
      } else {
        EXPECT_EQ(left, "old\n");
      }
    }
  }
}

TEST_F(Finishing, StripIsWaitedForEvenWhenChildSignalsWereIgnored) {
  write_file("src", "program");
  fake_strip("strip", "exit 0");
  RunOptions o = with_bin_first();
  // An ignored SIGCHLD stays ignored across exec, and the kernel then keeps no status for ended
  // children: waitpid fails with ECHILD. A program that left the setting alone would take a good
  // strip for a failed one.
  o.ignore_sigchld = true;
  RunResult r = run({"-s", "src", "dst"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exists("dst"));
}

TEST_F(Finishing, ProgressLinesAppearOnceWhenTheStripChildFails) {
  write_file("a", "1");
  write_file("b", "2");
  make_dir("d");
  RunResult r = run({"-v", "-s", "--strip-program=no-such-strip-program", "a", "b", "d"});
  EXPECT_EQ(r.status, 1);
  // A forked child gets its own copy of output not yet written. If it flushed that copy when the
  // strip program could not be started, the line for "a" would appear again, so the exact text
  // matters here.
  EXPECT_EQ(r.out, "'a' -> 'd/a'\n'b' -> 'd/b'\n");
  EXPECT_FALSE(exists("d/a"));
  EXPECT_FALSE(exists("d/b"));
}

TEST_F(Finishing, RealStripOnAnElfFile) {
  if (system("command -v strip >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no strip program";
  std::string elf = TARVEL_BINARY;
  RunResult r = run({"-s", elf, "stripped"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat original, stripped = stat_of("stripped");
  ASSERT_EQ(stat(elf.c_str(), &original), 0);
  // A smaller file shows that something was stripped, and running it below shows that it is still
  // a working, executable program.
  EXPECT_LT(stripped.st_size, original.st_size);
  RunOptions stripped_program;
  stripped_program.program = path("stripped");
  RunResult version = run_program({"--version"}, stripped_program);
  EXPECT_EQ(version.status, 0);
}

TEST_F(Finishing, PreserveTimestamps) {
  write_file("src", "data");
  // utimensat takes the access time first and the modification time second. The nanoseconds use
  // all nine digits, so a time cut down to microseconds would be noticed: 987654321 would become
  // 987654000.
  struct timespec const times[2] = {{1500000000, 123456789}, {1400000000, 987654321}};
  // Appending to the copy moves its modification time to the present, so the source's times
  // survive only if they are set after stripping.
  fake_strip("strip", "echo changed >> \"$1\"");

  for (auto const &extra : {std::vector<std::string>{}, std::vector<std::string>{"-s"}}) {
    // Reading the source may move its access time, so set it for each run.
    ASSERT_EQ(utimensat(AT_FDCWD, path("src").c_str(), times, 0), 0);
    std::vector<std::string> args = {"-p"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"src", "dst"});
    RunResult r = run(args, with_bin_first());
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st = stat_of("dst");
    EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
  }
  // The round with -s comes last, so this is its result: "data", which has no newline, followed by
  // the script's line. It proves that the script did change the file whose times were checked.
  EXPECT_EQ(read_file("dst"), "datachanged\n");

  // A device has no data but its times still reach the copy.
  RunResult r = run({"-p", "/dev/null", "null-copy"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat dev, copy = stat_of("null-copy");
  ASSERT_EQ(stat("/dev/null", &dev), 0);
  EXPECT_TRUE(S_ISREG(copy.st_mode));
  // The copy of a device is an empty regular file, so there is no data to read, but the times
  // still have to be carried over.
  EXPECT_EQ(copy.st_size, 0);
  EXPECT_EQ(copy.st_mtim.tv_sec, dev.st_mtim.tv_sec);
  EXPECT_EQ(copy.st_mtim.tv_nsec, dev.st_mtim.tv_nsec);

  r = run({"-p", "nosuch", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvel: cannot stat 'nosuch': No such file or directory\n");
}

TEST_F(Finishing, OwnerGroupAndModeAsRoot) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  write_file("src", "data");
  // The case with 4755 and an owner depends on the order of steps. On Linux a change of owner
  // clears the set-user-ID bit of an executable file even for root, so the mode has to be set
  // after the owner or 04755 would come out as 0755.
  struct Case {
    std::vector<std::string> args;
    uid_t uid;
    gid_t gid;
    mode_t mode;
  } const cases[] = {
      {{"-o", "nobody"}, kUnprivilegedId, 0, 0755},
      {{"-g", "65534"}, 0, kUnprivilegedId, 0755},
      {{"-o", "65534", "-g", "0"}, kUnprivilegedId, 0, 0755},
      {{"-m", "4755", "-o", "65534"}, kUnprivilegedId, 0, 04755},
      {{"-m", "u=rw,go=r"}, 0, 0, 0644},
  };
  for (auto const &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"src", "dst"});
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st = stat_of("dst");
    EXPECT_EQ(st.st_uid, c.uid) << c.args[1];
    EXPECT_EQ(st.st_gid, c.gid) << c.args[1];
    // The mask 07777 keeps the set-ID and sticky bits in the comparison; with 0777 a lost
    // set-user-ID bit would go unnoticed.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.args[1];
  }
}

TEST_F(Finishing, OwnershipRefusedToAnOrdinaryUser) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to run as another user";
  make_dir("own");
  // The ordinary user needs to own the directory to create the copy there, so that the run gets as
  // far as the change of owner and fails at that step.
  ASSERT_EQ(chown(path("own").c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  write_file("src", "data");
  RunOptions nobody;
  nobody.uid = kUnprivilegedId;
  nobody.gid = kUnprivilegedId;
  // A stripped copy is left just as a plain one: complete, owner-only.
  for (std::vector<std::string> options :
       {std::vector<std::string>{}, std::vector<std::string>{"-s", "--strip-program=/bin/true"}}) {
    // This has to come before the insertion below, after which the list is never empty. The loop
    // takes each list by value because it adds to it.
    SCOPED_TRACE(options.empty() ? "plain" : "stripped");
    ASSERT_TRUE(remove_tree(path("own/dst")));
    options.insert(options.end(), {"-o", "root", "src", "own/dst"});
    RunResult r = run(options, nobody);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tarvel: cannot change ownership of 'own/dst': Operation not permitted\n");
    // The final mode is not given to a file whose owner could not be set: it stays at 0600
    // although its content is complete.
    EXPECT_EQ(mode_of("own/dst"), 0600u);
    EXPECT_EQ(read_file("own/dst"), "data");
    EXPECT_EQ(names_in("own"), std::vector<std::string>{"dst"});
  }
}

TEST_F(Finishing, ModeStepDoesNotFollowALinkSwappedIn) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  write_file("outside", "precious", 0644);
  // Written by the runner thread, so it may be read only after the join.
  RunResult result;
  std::thread runner([&] { result = run({"-m", "4777", "fifo", "dst"}); });

  // Opening the FIFO for writing waits for the program to open it for reading;
  // after the first block the copy exists and waits for more data.
  int writer = open(path("fifo").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "da", 2), 2);
  // Waits at most 500 times 10 ms, about five seconds, for the copy to appear.
  for (int i = 0; i < 500 && !exists("dst"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(exists("dst"));
  // The rename changes only the name; a descriptor the program holds still refers to the same
  // file. With the link then put at "dst", a mode set by name would follow it and turn "outside"
  // into 04777.
  ASSERT_EQ(rename(path("dst").c_str(), path("placed").c_str()), 0);
  ASSERT_EQ(symlink(path("outside").c_str(), path("dst").c_str()), 0);
  ASSERT_EQ(write(writer, "ta", 2), 2);
  // Closing the last writer gives the program its end of file. It has to come before the join, or
  // the program would go on waiting for data and the join would never return.
  close(writer);
  runner.join();

  // The mode goes to the file that was placed, wherever its name went.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(mode_of("outside"), 0644u);
  EXPECT_EQ(read_file("outside"), "precious");
  EXPECT_TRUE(S_ISLNK(stat_of("dst").st_mode));
  EXPECT_EQ(read_file("placed"), "data");
  EXPECT_EQ(mode_of("placed"), 04777u);
}

}  // namespace
