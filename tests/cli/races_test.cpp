// Names changed under the program while it copies: the finishing steps (owner,
// mode, times, strip) act only on the file that was placed, and backups and
// the just-created record follow what is really there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "safety.h"

namespace {

class Races : public SafetyTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SafetyTest::SetUp());
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  }

  // A strip program NAME in the scratch bin directory running BODY; its
  // absolute name.
  std::string strip_script(std::string const &name, std::string const &body) {
    if (!exists("bin"))
      make_dir("bin");
    write_file("bin/" + name, "#!/bin/sh\n" + body + "\n", 0755);
    return path("bin/" + name);
  }

  // Run ARGS in the background with the FIFO as the source: send the first
  // block of DATA, wait until the program has created WATCHED, call ACT, then
  // send the rest. The program's result, or a failed test when a point was
  // not reached in time.
  RunResult run_with_swap(std::vector<std::string> const &args, std::string const &data,
                          std::string const &watched, std::function<void()> const &act) {
    FifoRun program(path("fifo"), [&] { return run(args); });
    size_t const first = data.size() < 4096 ? data.size() : 4096;
    EXPECT_TRUE(program.send(data.substr(0, first))) << "the program never read the FIFO";
    EXPECT_TRUE(wait_until([&] { return exists(watched); })) << watched << " never appeared";
    act();
    EXPECT_TRUE(program.send(data.substr(first)));
    return program.finish();
  }

  // The outcome of both numbered-backup races: the unrelated backup kept, the
  // first copy backed up under the next number, the second copy in place.
  void expect_numbered_outcome(RunResult const &r) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in("d"), (std::vector<std::string>{"f", "f.~1~", "f.~2~", "f.~3~"}));
    uid_t const uid = getuid();
    gid_t const gid = getgid();
    expect_file("d/f.~1~", "old", 0644, uid, gid, "first backup");
    expect_file("d/f.~2~", "unrelated", 0644, uid, gid, "unrelated backup");
    expect_file("d/f.~3~", "one", 0755, uid, gid, "backup of the first copy");
    expect_file("d/f", "two", 0755, uid, gid, "second copy");
  }
};

struct timespec const kFifoAtime = {1500000000, 111};
struct timespec const kFifoMtime = {1400000000, 222};
struct timespec const kUserAtime = {1300000000, 333};
struct timespec const kUserMtime = {1200000000, 444};

bool same_time(struct timespec const &a, struct timespec const &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST_F(Races, FinishingActsOnlyOnThePlacedFile) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  enum Swap { rename_the_name, swap_an_ancestor };
  struct Case {
    char const *name;
    Swap swap;
    bool preserve_times;
    char const *user_file;    // the user's own file, which the name now leads to
    char const *placed_file;  // where the placed file is afterwards
  } const cases[] = {
      {"name renamed and replaced", rename_the_name, false, "home/bin/prog", "home/bin/moved"},
      {"ancestor swapped for a link", swap_an_ancestor, false, "elsewhere/prog", "home/old/prog"},
      {"name replaced, times preserved", rename_the_name, true, "home/bin/prog", "home/bin/moved"},
  };
  std::string const data = pattern(100000);
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(remove_tree(path("home")) && remove_tree(path("elsewhere")));
    for (char const *dir : {"home", "home/bin", "elsewhere"}) {
      make_dir(dir);
      ASSERT_TRUE(give_to_unprivileged(path(dir)));
    }
    struct timespec const fifo_times[2] = {kFifoAtime, kFifoMtime};
    ASSERT_EQ(utimensat(AT_FDCWD, path("fifo").c_str(), fifo_times, 0), 0);

    struct timespec const user_times[2] = {kUserAtime, kUserMtime};
    auto make_user_file = [&](std::string const &rel) {
      write_owned(rel, "mine", 0644, kUnprivilegedId, kUnprivilegedId);
      ASSERT_EQ(utimensat(AT_FDCWD, path(rel).c_str(), user_times, AT_SYMLINK_NOFOLLOW), 0);
    };
    if (c.swap == swap_an_ancestor)
      make_user_file("elsewhere/prog");

    std::vector<std::string> args = {"-o", "root", "-g", "root", "-m", "4755"};
    if (c.preserve_times)
      args.push_back("-p");
    args.insert(args.end(), {"fifo", "home/bin/prog"});
    FileState user_before;
    RunResult r = run_with_swap(args, data, "home/bin/prog", [&] {
      if (c.swap == rename_the_name) {
        ASSERT_EQ(rename(path("home/bin/prog").c_str(), path("home/bin/moved").c_str()), 0);
        make_user_file("home/bin/prog");
      } else {
        ASSERT_EQ(rename(path("home/bin").c_str(), path("home/old").c_str()), 0);
        ASSERT_EQ(symlink(path("elsewhere").c_str(), path("home/bin").c_str()), 0);
      }
      pin(c.user_file);
      user_before = state_of(c.user_file);
    });

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_unchanged(c.user_file, user_before, c.name);
    FileState user_after = state_of(c.user_file);
    EXPECT_TRUE(same_time(user_after.mtime, kUserMtime)) << "the user's file got other times";
    EXPECT_TRUE(same_time(user_after.atime, kUserAtime)) << "the user's file got other times";
    expect_file(c.placed_file, data, 04755, 0, 0, c.name);
    if (c.preserve_times) {
      FileState placed = state_of(c.placed_file);
      EXPECT_TRUE(same_time(placed.mtime, kFifoMtime)) << "the placed file lacks the FIFO's times";
      EXPECT_TRUE(same_time(placed.atime, kFifoAtime)) << "the placed file lacks the FIFO's times";
    }
    if (c.swap == rename_the_name) {
      EXPECT_EQ(names_in("home/bin"), (std::vector<std::string>{"moved", "prog"}));
    } else {
      EXPECT_EQ(names_in("home"), (std::vector<std::string>{"bin", "old"}));
      EXPECT_EQ(names_in("home/old"), (std::vector<std::string>{"prog"}));
      EXPECT_EQ(names_in("elsewhere"), (std::vector<std::string>{"prog"}));
    }
  }
}

TEST_F(Races, StripThatLeavesAnotherFileIsRefused) {
  write_file("src", "program");
  struct Case {
    char const *name;
    char const *script;  // what the strip program does to "$1"
    char const *victim;  // the file it puts under the name
    bool needs_root;
  } const cases[] = {
      {"symbolic link to another file", "ln -sf \"$DIR/other\" \"$1\"", "other", false},
      {"another file's second link", "ln -f \"$DIR/other\" \"$1\"", "other", false},
      {"file of another owner", "mv -f \"$DIR/theirs\" \"$1\"", "theirs", true},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !running_as_root())
      continue;
    for (char const *name : {"dst", "other", "theirs"})
      ASSERT_TRUE(remove_tree(path(name)));
    write_owned("other", "precious", 0644, user_id(), group_id());
    write_owned("theirs", "their own", 0644, kUnprivilegedId, kUnprivilegedId);
    FileState victim_before = state_of(c.victim);
    // The strip program runs in the copy's private directory; the files it
    // reaches for are named from the scratch directory.
    std::string const script = "DIR='" + dir_ + "'; " + c.script;
    std::vector<std::string> args = {"-s", "--strip-program=" + strip_script("strip", script), "-m",
                                     "4755"};
    if (running_as_root())
      args.insert(args.end(), {"-o", "root", "-g", "root"});
    args.insert(args.end(), {"src", "dst"});
    RunResult r = run(args);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tarvel: 'dst' was replaced while it was being placed\n");
    if (std::string(c.victim) == "other") {
      expect_unchanged("other", victim_before, c.name);
    } else if (exists("dst")) {
      // The moved file may be taken away with the failed destination, but
      // never given the placed file's owner or mode.
      expect_unchanged("dst", victim_before, c.name);
    }
  }
}

TEST_F(Races, StrippedCopyNeverReplacesAFileThatTookTheNameMeanwhile) {
  // The copy is made and stripped in a private directory beside the
  // destination, which nobody else can enter; a file put under the name
  // meanwhile is never replaced, or given the copy's owner and mode.
  std::string const strip =
      strip_script("strip", "echo ran > '" + path("marker") + "'; echo stripped > \"$1\"");
  std::vector<std::string> args = {"-s", "--strip-program=" + strip, "-m", "4755"};
  if (running_as_root())
    args.insert(args.end(), {"-o", "root", "-g", "root"});
  args.insert(args.end(), {"fifo", "dst"});
  std::string const data = pattern(20000);
  FileState user_before;
  std::string private_dir;
  FifoRun program(path("fifo"), [&] { return run(args); });
  ASSERT_TRUE(program.send(data.substr(0, 4096))) << "the program never read the FIFO";
  ASSERT_TRUE(wait_until([&] {
    for (auto const &name : names_in("."))
      if (name.rfind(".tarvel-", 0) == 0)
        private_dir = name;
    return !private_dir.empty();
  })) << "no private directory appeared";
  FileState private_state = state_of(private_dir);
  EXPECT_EQ(private_state.type, static_cast<mode_t>(S_IFDIR));
  EXPECT_EQ(private_state.mode, 0700u);
  EXPECT_EQ(private_state.uid, geteuid());
  EXPECT_FALSE(exists("dst")) << "the copy is under its name before it is finished";
  write_owned("dst", "mine", 0644, user_id(), group_id());
  pin("dst");
  user_before = state_of("dst");
  ASSERT_TRUE(program.send(data.substr(4096)));
  RunResult const &r = program.finish();

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarvel: cannot create regular file 'dst': File exists\n");
  EXPECT_TRUE(exists("marker")) << "the strip program did not run on the copy";
  expect_unchanged("dst", user_before, "file that took the name");
  EXPECT_EQ(names_in("."), (std::vector<std::string>{"bin", "dst", "fifo", "marker", "pins"}))
      << "the private directory was left behind";
}

TEST_F(Races, StripThatWritesANewFileIsFinished) {
  write_file("src", "program");
  std::string const strip =
      strip_script("strip", "printf stripped > \"$1.new\" && mv -f \"$1.new\" \"$1\"");
  std::vector<std::string> args = {"-s", "--strip-program=" + strip, "-m", "4755"};
  if (running_as_root())
    args.insert(args.end(), {"-o", "65534", "-g", "65534"});
  args.insert(args.end(), {"src", "dst"});
  RunResult r = run(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expect_file("dst", "stripped", 04755, user_id(), group_id(), "new file from strip");
  EXPECT_EQ(stat_of("dst").st_nlink, 1u);
  EXPECT_FALSE(exists("dst.new"));
}

TEST_F(Races, JustCreatedRecordFollowsTheStrippedFile) {
  make_dir("a");
  make_dir("b");
  make_dir("d");
  write_file("a/prog", "A");
  write_file("b/prog", "B");
  std::string const strip = strip_script(
      "strip", "{ printf stripped:; cat \"$1\"; } > \"$1.new\" && mv -f \"$1.new\" \"$1\"");
  RunResult r = run({"-s", "--strip-program=" + strip, "-t", "d", "a/prog", "b/prog"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarvel: will not overwrite just-created 'd/prog' with 'b/prog'\n");
  expect_file("d/prog", "stripped:A", 0755, getuid(), getgid(), "first operand");
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"prog"}));
}

// The next number is found when the backup is made, so a numbered backup that
// appeared meanwhile is kept. The FIFO is the first operand here, so the
// unrelated backup appears once the program is surely past its backup.
TEST_F(Races, NumberedBackupMadeMeanwhileIsKept) {
  make_dir("d");
  make_dir("s1");
  make_dir("s2");
  ASSERT_EQ(rename(path("fifo").c_str(), path("s1/f").c_str()), 0);
  write_file("s2/f", "two");
  write_file("d/f", "old");
  FifoRun program(path("s1/f"), [&] {
    return run({"--backup=numbered", "-t", "d", "s1/f", "s2/f"});
  });
  ASSERT_TRUE(program.send("one"));
  ASSERT_TRUE(wait_until([&] { return exists("d/f.~1~") && state_of("d/f").content == "one"; }));
  write_file("d/f.~2~", "unrelated");
  RunResult const &r = program.finish();

  expect_numbered_outcome(r);
}

// The backup is made only once the source is open and read: a numbered backup
// that appears while the program waits for its source is kept.
TEST_F(Races, NumberedBackupNameIsChosenAfterTheSourceIsOpen) {
  make_dir("d");
  make_dir("s1");
  make_dir("s2");
  write_file("s1/f", "one");
  ASSERT_EQ(rename(path("fifo").c_str(), path("s2/f").c_str()), 0);
  write_file("d/f", "old");
  FifoRun program(path("s2/f"), [&] {
    return run({"--backup=numbered", "-t", "d", "s1/f", "s2/f"});
  });
  ASSERT_TRUE(program.wait_for_reader());
  // Exclusively: a backup already made under this name must not be overwritten.
  int fd = open(path("d/f.~2~").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  EXPECT_GE(fd, 0) << "d/f.~2~ already exists: " << read_file("d/f.~2~");
  if (fd >= 0) {
    EXPECT_EQ(write(fd, "unrelated", 9), 9);
    close(fd);
  }
  ASSERT_TRUE(program.send("two"));
  RunResult const &r = program.finish();

  expect_numbered_outcome(r);
}

// The created-destinations record tells the entries of one inode apart: a second
// name linked to a file placed earlier in the run, while the program waits for its
// next source, is an old file under that name and is replaced like one.
TEST_F(Races, LinkToAJustCreatedFileIsAnotherEntry) {
  make_dir("d");
  make_dir("s");
  write_file("s/x", "X");
  write_file("s/y", "Y");
  ASSERT_EQ(rename(path("fifo").c_str(), path("s/wait").c_str()), 0);
  FifoRun program(path("s/wait"), [&] { return run({"-t", "d", "s/x", "s/wait", "s/y"}); });
  ASSERT_TRUE(program.wait_for_reader());
  ASSERT_EQ(link(path("d/x").c_str(), path("d/y").c_str()), 0) << strerror(errno);
  ASSERT_TRUE(program.send("W"));
  RunResult const &r = program.finish();

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expect_file("d/x", "X", 0755, getuid(), getgid(), "first operand");
  expect_file("d/wait", "W", 0755, getuid(), getgid(), "second operand");
  expect_file("d/y", "Y", 0755, getuid(), getgid(), "third operand over the link");
  EXPECT_EQ(stat_of("d/x").st_nlink, 1u);
  EXPECT_EQ(stat_of("d/y").st_nlink, 1u);
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"wait", "x", "y"}));
}

TEST_F(Races, DestinationDirectoryRemovedDuringTheCopy) {
  make_dir("d");
  RunResult r = run_with_swap({"fifo", "d/f"}, pattern(20000), "d/f",
                              [&] { ASSERT_TRUE(remove_tree(path("d"))) << strerror(errno); });
  EXPECT_EQ(r.signal, 0);
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
  EXPECT_EQ(r.out, "");
  // Nothing to report, or one line saying why the file could not be finished.
  size_t lines = 0;
  for (char ch : r.err)
    lines += ch == '\n';
  EXPECT_TRUE(r.err.empty() ||
              (lines == 1 && r.err.rfind("tarvel: ", 0) == 0 && r.err.back() == '\n'))
      << r.err;
  EXPECT_FALSE(exists("d"));
  EXPECT_EQ(names_in("."), (std::vector<std::string>{"fifo"}));
}

}  // namespace
