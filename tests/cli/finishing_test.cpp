// Strip, times, ownership and mode of a placed file.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "harness.h"

namespace {

class Finishing : public ScratchTest {
 protected:
  // A stand-in strip program named NAME in the scratch bin directory.
  void fake_strip(std::string const &name, std::string const &body) {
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
  fake_strip("killed", "kill -9 $$");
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

TEST_F(Finishing, StripIsWaitedForEvenWhenChildSignalsWereIgnored) {
  write_file("src", "program");
  fake_strip("strip", "exit 0");
  RunOptions o = with_bin_first();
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
  EXPECT_LT(stripped.st_size, original.st_size);
  RunOptions stripped_program;
  stripped_program.program = path("stripped");
  RunResult version = run_program({"--version"}, stripped_program);
  EXPECT_EQ(version.status, 0);
}

TEST_F(Finishing, PreserveTimestamps) {
  write_file("src", "data");
  struct timespec const times[2] = {{1500000000, 123456789}, {1400000000, 987654321}};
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
  EXPECT_EQ(read_file("dst"), "datachanged\n");

  // A device has no data but its times still reach the copy.
  RunResult r = run({"-p", "/dev/null", "null-copy"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat dev, copy = stat_of("null-copy");
  ASSERT_EQ(stat("/dev/null", &dev), 0);
  EXPECT_TRUE(S_ISREG(copy.st_mode));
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
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.args[1];
  }
}

TEST_F(Finishing, OwnershipRefusedToAnOrdinaryUser) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to run as another user";
  make_dir("own");
  ASSERT_EQ(chown(path("own").c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  write_file("src", "data");
  RunOptions nobody;
  nobody.uid = kUnprivilegedId;
  nobody.gid = kUnprivilegedId;
  RunResult r = run({"-o", "root", "src", "own/dst"}, nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvel: cannot change ownership of 'own/dst': Operation not permitted\n");
  EXPECT_EQ(mode_of("own/dst"), 0600u);
  EXPECT_EQ(read_file("own/dst"), "data");
}

TEST_F(Finishing, ModeStepDoesNotFollowALinkSwappedIn) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  write_file("outside", "precious", 0644);
  RunResult result;
  std::thread runner([&] { result = run({"-m", "4777", "fifo", "dst"}); });

  // Opening the FIFO for writing waits for the program to open it for reading;
  // after the first block the copy exists and waits for more data.
  int writer = open(path("fifo").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "da", 2), 2);
  for (int i = 0; i < 500 && !exists("dst"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(exists("dst"));
  ASSERT_EQ(rename(path("dst").c_str(), path("placed").c_str()), 0);
  ASSERT_EQ(symlink(path("outside").c_str(), path("dst").c_str()), 0);
  ASSERT_EQ(write(writer, "ta", 2), 2);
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
