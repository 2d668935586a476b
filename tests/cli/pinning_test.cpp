// Every step for one file is made relative to the directory that held the
// destination when it was first looked at: a directory on the path swapped
// for a link meanwhile, a directory made by -d swapped for another, a file
// put under the name while the strip program runs, change nothing that the
// program does outside what it examined. Each run is held at the point of
// the swap by a FIFO (a source, or one the strip program reads) or by strace
// delaying a system call.
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "../unit/acl_xattr.h"
#include "safety.h"

namespace {

class Pinning : public FifoTest {
 protected:
  // Run the program with ARGS under STRACE, every call of SYSCALLS held
  // DELAY microseconds at WHEN ("enter" or "exit").
  RunResult run_delayed(std::string const &strace, std::string const &syscalls,
                        std::string const &when, int delay, std::vector<std::string> const &args) {
    return run_traced(strace,
                      {"-e", "trace=" + syscalls, "-e",
                       "inject=" + syscalls + ":delay_" + when + "=" + std::to_string(delay)},
                      args);
  }

  // Hand REL to the ordinary identity, as a directory a user owns would be.
  void give_away(std::string const &rel) {
    if (running_as_root()) {
      ASSERT_EQ(lchown(path(rel).c_str(), kUnprivilegedId, kUnprivilegedId), 0) << rel;
    }
  }
};

TEST_F(Pinning, AncestorSwappedForALinkChangesNothingOutside) {
  struct Case {
    char const *name;
    std::vector<std::string> options;
    char const *backup;  // the old file's backup in the real directory, or null
  } const cases[] = {
      {"plain copy", {}, nullptr},
      {"simple backup", {"-b"}, "config~"},
      {"atomic", {"--atomic"}, nullptr},
      {"atomic with a backup", {"--atomic", "-b"}, "config~"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    for (char const *name : {"u", "etc"})
      ASSERT_TRUE(remove_tree(path(name)));
    make_dir("u");
    make_dir("u/d");
    make_dir("etc");
    give_away("u");
    give_away("u/d");
    write_file("etc/config", "ROOT\n", 0644);
    write_owned("u/d/config", "u\n", 0644, user_id(), group_id());
    pin("etc/config");
    FileState const root_before = state_of("etc/config");

    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-m", "644", "fifo", "u/d/config"});
    FifoRun program(path("fifo"), [&] { return run(args); });
    ASSERT_TRUE(program.wait_for_reader()) << "the program never opened its source";
    // The user's side: the directory goes, a link to another one takes its name.
    ASSERT_EQ(rename(path("u/d").c_str(), path("u/d.old").c_str()), 0);
    ASSERT_EQ(symlink(path("etc").c_str(), path("u/d").c_str()), 0);
    ASSERT_TRUE(program.send("attacker\n"));
    RunResult const &r = program.finish();

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_unchanged("etc/config", root_before, c.name);
    EXPECT_EQ(names_in("etc"), std::vector<std::string>{"config"});
    expect_file("u/d.old/config", "attacker\n", 0644, getuid(), getgid(), c.name);
    if (c.backup != nullptr)
      expect_file(std::string("u/d.old/") + c.backup, "u\n", 0644, user_id(), group_id(), c.name);
    EXPECT_TRUE(hidden_names_in("u/d.old").empty());
  }
}

TEST_F(Pinning, DirectoryFinishedIsTheDirectoryMade) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  USABLE_STRACE_OR_SKIP(strace);
  enum Swap { swap_the_parent, swap_the_directory };
  struct Case {
    char const *name;
    Swap swap;
  } const cases[] = {
      {"parent swapped for a link", swap_the_parent},
      {"new directory swapped for the user's", swap_the_directory},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    for (char const *name : {"u", "var", "trace"})
      ASSERT_TRUE(remove_tree(path(name)));
    make_dir("u");
    make_dir("u/a");
    give_away("u");
    give_away("u/a");
    make_dir("var");
    make_dir("var/cache", 0755);
    FileState const var_before = state_of("var/cache");

    // The creation returns late, so the swap comes between it and the finish.
    Background program([&] {
      return run_delayed(strace, "mkdir,mkdirat", "exit", 2000000,
                         {"-d", "-o", "65534", "-m", "700", "u/a/cache"});
    });
    ASSERT_TRUE(wait_until([&] { return exists("u/a/cache") || program.done(); }))
        << "the directory never appeared";
    ASSERT_FALSE(program.done()) << program.finish().err;
    FileState users;
    if (c.swap == swap_the_parent) {
      ASSERT_EQ(rename(path("u/a").c_str(), path("u/a.old").c_str()), 0);
      ASSERT_EQ(symlink(path("var").c_str(), path("u/a").c_str()), 0);
    } else {
      ASSERT_EQ(rename(path("u/a/cache").c_str(), path("u/a/made").c_str()), 0);
      make_dir("u/a/cache", 0777);
      give_away("u/a/cache");
      users = state_of("u/a/cache");
    }
    RunResult const &r = program.finish();

    expect_unchanged("var/cache", var_before, c.name);
    if (c.swap == swap_the_parent) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      FileState made = state_of("u/a.old/cache");
      EXPECT_EQ(made.type, static_cast<mode_t>(S_IFDIR));
      EXPECT_EQ(made.mode, 0700u);
      EXPECT_EQ(made.uid, kUnprivilegedId);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "tarvel: cannot change owner and permissions of 'u/a/cache': File exists\n");
      expect_unchanged("u/a/cache", users, c.name);
      // The directory made stays as it was made: the caller's, for the caller only.
      FileState made = state_of("u/a/made");
      EXPECT_EQ(made.uid, 0u);
      EXPECT_EQ(made.mode & 077, 0u);
    }
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Pinning, StripProgramCannotMakeAnotherFileSetUserId) {
  ASSERT_EQ(mkfifo(path("hold").c_str(), 0644), 0);
  // The strip program waits until the test lets it go.
  write_file("ss", "#!/bin/sh\ncat '" + path("hold") + "' >/dev/null\n", 0755);
  write_file("prog", "PROG\n", 0644);
  write_file("other", "OTHER\n", 0644);
  struct Case {
    char const *name;
    std::vector<std::string> options;
  } const cases[] = {
      {"in place", {}},
      {"atomic", {"--atomic"}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(remove_tree(path("u")));
    make_dir("u");
    give_away("u");
    RunResult placed = run({"-m", "755", "other", "u/sh"});
    ASSERT_EQ(placed.status, 0) << placed.err;

    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-s", "--strip-program=" + path("ss"), "-m", "4755"});
    if (running_as_root())
      args.insert(args.end(), {"-o", "root", "-g", "root"});
    args.insert(args.end(), {"prog", "u/prog"});
    FifoRun program(path("hold"), [&] { return run(args); });
    ASSERT_TRUE(program.wait_for_reader()) << "the strip program never started";
    // The user's side: another file the program placed earlier takes the name.
    ASSERT_EQ(rename(path("u/sh").c_str(), path("u/prog").c_str()), 0);
    FileState const theirs = state_of("u/prog");
    RunResult const &r = program.finish();

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tarvel: cannot create regular file 'u/prog': File exists\n");
    expect_unchanged("u/prog", theirs, c.name);
    EXPECT_EQ(state_of("u/prog").mode, 0755u);
    EXPECT_EQ(names_in("u"), std::vector<std::string>{"prog"}) << "something was left behind";
  }
}

TEST_F(Pinning, StripProgramInheritsNoAccessListAndLeavesNone) {
  if (find_program("setfacl").empty() || find_program("getfacl").empty())
    GTEST_SKIP() << "setfacl or getfacl is missing";
  make_dir("d");
  // The destination's directory hands on an entry for another user.
  DEFAULT_LIST_OR_SKIP("d", 6, 7, 0);
  write_file("prog", "PROG\n", 0644);
  // The strip program records its working directory's default list, then
  // gives another user an entry on the copy.
  write_file("ss",
             "#!/bin/sh\ngetfacl -dpc . > '" + path("default-list") +
                 "' && setfacl -m u:65534:rw \"$1\"\n",
             0755);

  RunResult r = run({"-s", "--strip-program=" + path("ss"), "-m", "750", "prog", "d/prog"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file("default-list"), "") << "the private directory inherited a default list";
  expect_file("d/prog", "PROG\n", 0750, getuid(), getgid(), "stripped file");
  int read_error = 0;
  std::vector<AclEntry> const entries = read_access_acl(path("d/prog"), &read_error);
  EXPECT_EQ(read_error, 0) << strerror(read_error);
  EXPECT_FALSE(has_extended_entries(entries)) << "the strip program's entry was kept";
  EXPECT_EQ(names_in("d"), std::vector<std::string>{"prog"});
}

TEST_F(Pinning, StrippedFileGetsTheMinimalAccessList) {
  make_dir("d");
  // Another user named in the directory's default list could read what the
  // strip program writes there.
  DEFAULT_LIST_OR_SKIP("d", 4, 5, 0);
  write_file("prog", "PROG\n", 0644);
  // A strip program that writes a new file and renames it over the copy.
  write_file("ss", "#!/bin/sh\nprintf stripped > \"$1.new\" && mv -f \"$1.new\" \"$1\"\n", 0755);

  RunResult r = run({"-s", "--strip-program=" + path("ss"), "-m", "750", "prog", "d/prog"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expect_file("d/prog", "stripped", 0750, getuid(), getgid(), "stripped file");
  int read_error = 0;
  std::vector<AclEntry> const entries = read_access_acl(path("d/prog"), &read_error);
  EXPECT_EQ(read_error, 0) << strerror(read_error);
  EXPECT_FALSE(has_extended_entries(entries)) << "the stripped file kept inherited entries";
  EXPECT_EQ(names_in("d"), std::vector<std::string>{"prog"});
}

TEST_F(Pinning, SourceSwappedOnceOpenedIsNeverReadByNameAgain) {
  USABLE_STRACE_OR_SKIP(strace);
  write_file("src", "examined\n", 0644);
  write_file("other", "swapped in\n", 0644);
  write_file("dst", "old\n", 0644);
  // The source is open and the destination examined; the backup's name is
  // being chosen (the directory read) when the source's name changes.
  Background program([&] {
    return run_traced(
        strace, {"-e", "trace=getdents64", "-e", "inject=getdents64:delay_enter=2000000:when=1"},
        {"-b", path("src"), path("dst")});
  });
  ASSERT_TRUE(wait_until([&] {
    return read_file("trace").find("getdents64(") != std::string::npos || program.done();
  })) << "the directory was never read";
  ASSERT_FALSE(program.done()) << program.finish().err;
  ASSERT_EQ(rename(path("other").c_str(), path("src").c_str()), 0);
  RunResult const &r = program.finish();

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file("dst"), "examined\n");
  EXPECT_EQ(read_file("dst~"), "old\n");
  EXPECT_EQ(read_file("src"), "swapped in\n");
}

TEST_F(Pinning, LeadingDirectorySwappedAfterTheWalkChangesNothingOutside) {
  USABLE_STRACE_OR_SKIP(strace);
  struct Case {
    char const *name;
    std::vector<std::string> args;
    char const *placed;  // where the file belongs, in the walked directory
  } const cases[] = {
      {"destination's leading directories", {"src", "u/d/new/f"}, "u/d.old/new/f"},
      {"target directory", {"-t", "u/d/new", "src"}, "u/d.old/new/src"},
  };
  write_file("src", "new\n", 0644);
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    for (char const *name : {"u", "etc", "trace"})
      ASSERT_TRUE(remove_tree(path(name)));
    make_dir("u");
    make_dir("u/d");
    give_away("u");
    give_away("u/d");
    make_dir("etc");
    make_dir("etc/new");
    // The walk enters u, u/d and the u/d/new it makes; the return to the
    // starting directory, the second fchdir, is held.
    std::vector<std::string> args = {"-D", "-m", "644"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Background program([&] {
      return run_traced(
          strace, {"-e", "trace=fchdir", "-e", "inject=fchdir:delay_enter=2000000:when=2"}, args);
    });
    auto fchdir_calls = [&] {
      size_t n = 0;
      for (std::string const &line : trace_lines())
        n += line.find("fchdir(") != std::string::npos;
      return n;
    };
    ASSERT_TRUE(wait_until([&] { return fchdir_calls() >= 2 || program.done(); }))
        << "the walk never went back";
    ASSERT_FALSE(program.done()) << program.finish().err;
    // The user's side: the walked directory goes, a link to another takes its name.
    ASSERT_EQ(rename(path("u/d").c_str(), path("u/d.old").c_str()), 0);
    ASSERT_EQ(symlink(path("etc").c_str(), path("u/d").c_str()), 0);
    RunResult const &r = program.finish();

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(names_in("etc/new").empty());
    expect_file(c.placed, "new\n", 0644, getuid(), getgid(), c.name);
  }
}

}  // namespace
