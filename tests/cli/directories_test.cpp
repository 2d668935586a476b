// -d and -D: directories with their missing ancestors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace {

// Runs the program with -d to make directories and with -D to make the leading directories of a
// file it then places. The tests compare the announcements and error messages word for word, then
// look at the modes, ids and files left in the scratch directory. Much of it turns on relative
// names: while ancestors are made the program's position can move, and later operands must still
// count from the starting directory. as_nobody supplies the run options for tests that need an
// ordinary user, and those are skipped unless root runs them.
class Directories : public ScratchTest {
 protected:
  // Callers check running_as_root first, since only root can switch the program to these ids. The
  // optional cwd lets a test start it in a directory that this user can write to.
  RunOptions as_nobody(std::string const &cwd = "") {
    RunOptions o;
    o.uid = kUnprivilegedId;
    o.gid = kUnprivilegedId;
    o.cwd = cwd;
    return o;
  }
};

TEST_F(Directories, CreatesAncestorsAndAnnouncesEach) {
  RunResult r = run({"-d", "-v", "-m", "750", "a/b/c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "tarvel: creating directory 'a'\n"
            "tarvel: creating directory 'a/b'\n"
            "tarvel: creating directory 'a/b/c'\n");
  EXPECT_EQ(r.err, "");
  // -m applies to the last component only: a and a/b get 0755 while c gets 0750.
  EXPECT_EQ(mode_of("a"), 0755u);
  EXPECT_EQ(mode_of("a/b"), 0755u);
  EXPECT_EQ(mode_of("a/b/c"), 0750u);

  // An existing directory is brought to the mode without an announcement.
  r = run({"-d", "-v", "-m", "700", "a/b/c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(mode_of("a/b/c"), 0700u);
}

TEST_F(Directories, OddComponentsAndOperandOrder) {
  // The .. in the first operand is taken through x, so x has to be made as well before y can be.
  // An absolute operand stands before the relative r/s, which must still land in the scratch
  // directory.
  RunResult r = run({"-d", "./x/../y/", "p/", path("abs/q"), "r/s"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (char const *d : {"x", "y", "p", "abs", "abs/q", "r/s"})
    EXPECT_TRUE(S_ISDIR(stat_of(d).st_mode)) << d;
}

TEST_F(Directories, FailuresEndOnlyTheirOperand) {
  write_file("f", "");
  // The two good operands enclose the two bad ones, so two is only made if the run goes on after a
  // failure.
  RunResult r = run({"-d", "one", "f", "f/sub", "two"});
  EXPECT_EQ(r.status, 1);
  // For the operand f the name itself is taken. For f/sub the walk stops at f, so the message
  // names f and not the whole operand, with a different reason.
  EXPECT_EQ(r.err,
            "tarvel: cannot create directory 'f': File exists\n"
            "tarvel: cannot create directory 'f': Not a directory\n");
  EXPECT_TRUE(exists("one"));
  EXPECT_TRUE(exists("two"));
}

TEST_F(Directories, SetGroupIdParentAndExplicitBits) {
  make_dir("sgid", 02755);
  // The system may drop the bit when the directory is made, and without it there is nothing to
  // inherit.
  if ((mode_of("sgid") & 02000) == 0)
    GTEST_SKIP() << "set-group-ID not kept on directories";
  RunResult r = run({"-d", "-m", "755", "sgid/keeps"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A mode of three digits says nothing about the set-group-ID bit, so the one inherited from the
  // parent stays.
  EXPECT_EQ(mode_of("sgid/keeps"), 02755u);
  // The extra leading zeros make the special bits part of the request, so the inherited bit is
  // cleared: 0755 instead of 02755.
  r = run({"-d", "-m", "00755", "sgid/clears"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of("sgid/clears"), 0755u);
}

TEST_F(Directories, LongerThanPathMax) {
  // 600 components of 9 bytes make 5400 bytes, more than the 4096 of PATH_MAX on Linux, so no
  // single system call can take the whole name.
  std::string deep;
  for (int i = 0; i < 600; i++)
    deep += "dddddddd/";
  RunResult r = run({"-d", "-v", deep});
  // The messages carry the long name, so only their start is shown on failure.
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
  size_t lines = 0;
  for (char c : r.out)
    lines += c == '\n';
  // One line for each of the 600 components, as none of them existed.
  EXPECT_EQ(lines, 600u);
  std::string const last_line = "tarvel: creating directory '" + deep + "'\n";
  EXPECT_EQ(r.out.substr(r.out.size() - last_line.size()), last_line);
  r = run({"-d", "-v", deep + "last"});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
  // Everything but the last component exists by now, so this one line is the whole output.
  EXPECT_EQ(r.out, "tarvel: creating directory '" + deep + "last'\n");

  // -D makes the ancestors too, and places the file from where the walk ended.
  write_file("src", "data", 0640);
  r = run({"-D", "-T", "-v", "src", deep + "more/file"});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
  EXPECT_EQ(r.out,
            "tarvel: creating directory '" + deep + "more'\n'src' -> '" + deep + "more/file'\n");
  EXPECT_EQ(r.err, "");
  // The file is reached one component at a time, as no whole name can.
  int fd = open(dir_.c_str(), O_PATH | O_DIRECTORY);
  // Each step opens the next component relative to the last descriptor and then closes that one,
  // so only one stays open. A failed openat gives -1, which ends the loop and is caught by the
  // check after it.
  for (int i = 0; 0 <= fd && i < 600; i++) {
    int next = openat(fd, "dddddddd", O_PATH | O_DIRECTORY | O_NOFOLLOW);
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  struct stat st;
  // From the deepest directory the rest of the name is short enough for one call.
  EXPECT_EQ(fstatat(fd, "more/file", &st, AT_SYMLINK_NOFOLLOW), 0);
  close(fd);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 4);
  // The source has 0640, but a run without -m gives the file 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(Directories, OwnerOnlyForTheFinalDirectory) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  RunResult r = run({"-d", "-o", "65534", "-g", "65534", "-m", "2750", "top/mid/last"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The ancestors stay with root, who runs the program. -o and -g reach only the last component,
  // just as -m does.
  EXPECT_EQ(stat_of("top").st_uid, 0u);
  EXPECT_EQ(stat_of("top/mid").st_uid, 0u);
  EXPECT_EQ(stat_of("top/mid/last").st_uid, kUnprivilegedId);
  EXPECT_EQ(stat_of("top/mid/last").st_gid, kUnprivilegedId);
  EXPECT_EQ(mode_of("top/mid/last"), 02750u);
}

TEST_F(Directories, NoPermissionAsAnOrdinaryUser) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to run as another user";
  RunResult r = run({"-d", "p/q", "newdir"}, as_nobody());
  EXPECT_EQ(r.status, 1);
  // The walk for p/q ends at p, which is the name in the message, and q is never tried. The next
  // operand is still attempted.
  EXPECT_EQ(r.err,
            "tarvel: cannot create directory 'p': Permission denied\n"
            "tarvel: cannot create directory 'newdir': Permission denied\n");
  // An ordinary user could not give a directory to root either, but creation fails first, so that
  // is the only error reported.
  r = run({"-d", "-o", "0", "newdir"}, as_nobody());
  EXPECT_EQ(r.err, "tarvel: cannot create directory 'newdir': Permission denied\n");
}

TEST_F(Directories, ForkingModeFromAnUnreadableDirectory) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to run as another user";
  make_dir("start", 0333);  // others may search and write, but not read
  write_file("start/f", "");
  // The operands alternate on purpose: a nested name, one that fails midway, an absolute one and
  // then two relative ones. The last two land in start only if none of the earlier walks has
  // changed where relative names begin, and start cannot be opened for reading to return to it.
  RunResult r =
      run({"-d", "-v", "a/b", "f/x", path("start/abs"), "c", "e"}, as_nobody(path("start")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "tarvel: creating directory 'a'\n"
            "tarvel: creating directory 'a/b'\n"
            "tarvel: creating directory '" +
                path("start/abs") +
                "'\n"
                "tarvel: creating directory 'c'\n"
                "tarvel: creating directory 'e'\n");
  EXPECT_EQ(r.err, "tarvel: cannot create directory 'f': Not a directory\n");
  // Looking under start proves where the directories went, which the announcements alone do not,
  // as they only repeat the names given.
  for (char const *d : {"start/a/b", "start/c", "start/e", "start/abs"})
    EXPECT_TRUE(S_ISDIR(stat_of(d).st_mode)) << d;
}

TEST_F(Directories, LeadingDirectoriesOfTheDestination) {
  write_file("src", "data", 0644);
  RunResult r = run({"-D", "-v", "-m", "600", "src", "a/b/c/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "tarvel: creating directory 'a'\n"
            "tarvel: creating directory 'a/b'\n"
            "tarvel: creating directory 'a/b/c'\n"
            "'src' -> 'a/b/c/f'\n");
  // With -D the mode from -m goes to the file. The directories made on the way get 0755, not 0600,
  // which would leave them unsearchable.
  EXPECT_EQ(mode_of("a/b/c"), 0755u);
  EXPECT_EQ(mode_of("a/b/c/f"), 0600u);

  r = run({"-D", "-v", "src", "a/b/c/g"});  // parents exist: nothing announced
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "'src' -> 'a/b/c/g'\n");

  // A destination without a slash has no leading directories, so -D has nothing to make and the
  // file is simply placed.
  r = run({"-D", "src", "plain"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("plain"), "data");

  r = run({"-D", path("src"), path("abs/dir/f")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("abs/dir/f"), "data");
}

// While the leading directories are made the working directory moves; the
// other name, when it is relative, still means what it meant at the start.
TEST_F(Directories, LeadingDirectoriesWithOneNameAbsoluteAndTheOtherRelative) {
  write_file("src", "data", 0644);
  struct Case {
    char const *what;
    std::string src;
    std::string dst;
    std::string out;
    char const *placed;  // in the scratch directory
  } const cases[] = {
      {"relative source, absolute destination", "src", path("abs/dir/f"),
       "tarvel: creating directory '" + path("abs") + "'\n" + "tarvel: creating directory '" +
           path("abs/dir") + "'\n" + "'src' -> '" + path("abs/dir/f") + "'\n",
       "abs/dir/f"},
      {"absolute source, relative destination", path("src"), "rel/dir/f",
       "tarvel: creating directory 'rel'\n"
       "tarvel: creating directory 'rel/dir'\n"
       "'" +
           path("src") + "' -> 'rel/dir/f'\n",
       "rel/dir/f"},
  };
  // The rows use separate trees, abs and rel, so neither finds its directories already made and
  // both get the full set of announcements.
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run({"-D", "-v", c.src, c.dst});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c.placed), "data");
    EXPECT_EQ(mode_of(c.placed), 0755u);
  }
}

// A dangling link under the name is not followed: mkdir finds the name
// taken, and the directory the link names is never made.
TEST_F(Directories, TargetDirectoryWithMissingParentsFromAnotherDirectory) {
  write_file("src", "data", 0644);
  make_dir("start");
  struct Case {
    char const *name;
    std::string source;  // as given, from start
  } const cases[] = {
      {"absolute source", path("src")},
      {"relative source", "../src"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    // The tree from the previous row has to go, or the directories would exist and no creation
    // would be announced.
    ASSERT_TRUE(remove_tree(path("x")));
    RunOptions o;
    o.cwd = path("start");
    // ../src counts from start. Taken from x/y after the directories are made, it would mean
    // x/src, which does not exist, so the run succeeds only if the source keeps its first meaning.
    RunResult r = run({"-D", "-v", "-t", path("x/y"), c.source}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "tarvel: creating directory '" + path("x") +
                         "'\n"
                         "tarvel: creating directory '" +
                         path("x/y") + "'\n'" + c.source + "' -> '" + path("x/y/src") + "'\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("x/y/src"), "data");
    EXPECT_EQ(mode_of("x/y/src"), 0755u);
    // The file must end up in the target directory and not where the program was started.
    EXPECT_FALSE(exists("start/src"));
  }
}

TEST_F(Directories, DanglingLinkIsNotADirectoryAndIsNotFollowed) {
  struct Case {
    char const *name;
    std::vector<std::string> args;  // "dangling" names the missing "made-through-link"
    std::string out;
  } const cases[] = {
      {"alone", {"-d", "dangling"}, ""},
      {"with a mode, verbose", {"-d", "-v", "-m", "700", "dangling"}, ""},
      {"among other operands",
       {"-d", "-v", "before", "dangling", "after"},
       "tarvel: creating directory 'before'\ntarvel: creating directory 'after'\n"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    // Results are ignored here and in the unlink below, since the names are absent in the first
    // row and in part later. Clearing them makes each row start alike.
    for (char const *name : {"before", "after"})
      rmdir(path(name).c_str());
    unlink(path("dangling").c_str());
    ASSERT_EQ(symlink("made-through-link", path("dangling").c_str()), 0);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "tarvel: cannot create directory 'dangling': File exists\n");
    // The link itself is still there: it was neither replaced by a directory nor used to make one
    // elsewhere.
    EXPECT_TRUE(S_ISLNK(stat_of("dangling").st_mode));
    EXPECT_FALSE(exists("made-through-link"));
    // Only the row with several operands expects output, and only there is after named. Its
    // presence shows that the failure of dangling did not end the run.
    EXPECT_EQ(is_directory(path("after")), !c.out.empty());
  }
}

TEST_F(Directories, LeadingDirectoryBlockedByAFile) {
  make_dir("a");
  write_file("a/f", "");
  write_file("src", "data");
  RunResult r = run({"-D", "src", "a/f/g"});
  EXPECT_EQ(r.status, 1);
  // Without -T the destination is examined first, as it might be a directory, and that already
  // fails on the file in the middle, so the message has the full name.
  EXPECT_EQ(r.err, "tarvel: failed to access 'a/f/g': Not a directory\n");
  r = run({"-D", "-T", "src", "a/f/g"});
  EXPECT_EQ(r.status, 1);
  // With -T that look is left out, so the error comes from making the leading directories and
  // names a/f, the component that is in the way. This message has no quotes around the name.
  EXPECT_EQ(r.err, "tarvel: cannot create directory a/f: Not a directory\n");
  EXPECT_EQ(read_file("a/f"), "");
}

TEST_F(Directories, LeadingDirectoriesInForkingMode) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to run as another user";
  // Others may write and search here but not read, so names can be created and found while the
  // directory itself cannot be opened for reading.
  make_dir("start", 0333);
  write_file("start/src", "data", 0644);
  // The source is relative as well, so it has to be found in start even though x/y was made first.
  RunResult r = run({"-D", "-v", "src", "x/y/f"}, as_nobody(path("start")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "tarvel: creating directory 'x'\n"
            "tarvel: creating directory 'x/y'\n"
            "'src' -> 'x/y/f'\n");
  // Read through start, this shows that the file landed below the starting directory with the
  // source's content.
  EXPECT_EQ(read_file("start/x/y/f"), "data");
}

}  // namespace
