// The three copying forms from end to end.
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "harness.h"
#include "safety.h"

namespace {

// The two sources are made 0600, while a copy run without -m is expected to come out 0755, so a
// mode carried over from the source would show as a failure.
class Placing : public ScratchTest {
 protected:
  void SetUp() override {
    // A fatal failure inside a called function returns from that function alone; the wrapper stops
    // this one too, so no files are written after a failed base setup.
    ASSERT_NO_FATAL_FAILURE(ScratchTest::SetUp());
    write_file("a", "alpha\n", 0600);
    write_file("b", "beta\n", 0600);
    make_dir("d");
  }
};

TEST_F(Placing, SourceDestGetsDefaultMode) {
  RunResult r = run({"-v", "a", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "'a' -> 'x'\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file("x"), "alpha\n");
  EXPECT_EQ(mode_of("x"), 0755u);

  // 'x' now exists with mode 0755, so this run covers replacement: the removal is reported before
  // the copy, and the 0644 must come from -m.
  r = run({"-v", "-m", "644", "b", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed 'x'\n'b' -> 'x'\n");
  EXPECT_EQ(read_file("x"), "beta\n");
  EXPECT_EQ(mode_of("x"), 0644u);
}

TEST_F(Placing, DirectoryFormsKeepGoingAfterAFailure) {
  make_dir("sub");
  // The two bad sources stand between the good ones, so 'd/b' shows that the run went on past both
  // failures while still ending with status 1.
  RunResult r = run({"a", "sub", "nosuch", "b", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tarvel: omitting directory 'sub'\n"
            "tarvel: cannot stat 'nosuch': No such file or directory\n");
  EXPECT_EQ(read_file("d/a"), "alpha\n");
  EXPECT_EQ(read_file("d/b"), "beta\n");
  EXPECT_FALSE(exists("d/sub"));

  // 'd/a' is left from the run before, which gave no -m, so 0600 shows that the existing file was
  // replaced.
  r = run({"-t", "d", "-m", "600", "a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of("d/a"), 0600u);
}

TEST_F(Placing, EverySourceGoesIntoTheTargetWhateverTheFirstSource) {
  // A first source whose last component is empty joins into the target's
  // own name; the sources after it still go into the target.
  struct Case {
    char const *name;
    std::vector<std::string> args;
    char const *omitted;
  } const cases[] = {
      {"root first", {"/", "a", "b", "up/target"}, "/"},
      {"slashes first", {"//", "a", "b", "up/target"}, "//"},
      {"root first, -t", {"-t", "up/target", "/", "a", "b"}, "/"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(remove_tree(path("up")));
    make_dir("up");
    make_dir("up/target");
    // This file stands where 'a' would land if the sources after the first went beside the target.
    // Joining '/' to 'up/target' adds no name, so taking the parent of that result would give
    // 'up', and the copies would become 'up/a' and 'up/b'.
    write_file("up/a", "keep\n");
    std::vector<std::string> args = {"-v", "-m", "644"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "'a' -> 'up/target/a'\n'b' -> 'up/target/b'\n");
    EXPECT_EQ(r.err, std::string("tarvel: omitting directory '") + c.omitted + "'\n");
    EXPECT_EQ(read_file("up/target/a"), "alpha\n");
    EXPECT_EQ(read_file("up/target/b"), "beta\n");
    EXPECT_EQ(mode_of("up/target/a"), 0644u);
    EXPECT_EQ(read_file("up/a"), "keep\n");
    EXPECT_FALSE(exists("up/b"));
  }
}

TEST_F(Placing, ReplacedSetIdProgramKeepsNoSetIdLink) {
  // Another hard link to an old set-ID destination would keep the old
  // program set-ID once its name is replaced; a backup keeps the old file
  // itself, bits and all.
  struct Case {
    char const *name;
    std::vector<std::string> options;
    mode_t old_mode;
    // Without a backup just the 06000 bits go: 07755 becomes 01755, the sticky bit staying, and
    // 0751 is left alone. With a backup the mode is untouched.
    mode_t link_mode_after;
    char const *backup;  // the old file's other name afterwards, if any
  } const cases[] = {
      {"set-user-ID", {}, 04755, 0755, nullptr},
      {"set-group-ID", {}, 02750, 0750, nullptr},
      {"both, and sticky", {}, 07755, 01755, nullptr},
      {"no set-ID bit", {}, 0751, 0751, nullptr},
      {"backup asked", {"-b"}, 04755, 04755, "prog~"},
      {"atomic", {"--atomic"}, 06755, 0755, nullptr},
      {"atomic, backup asked", {"--atomic", "-b"}, 04755, 04755, "prog~"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(remove_tree(path("bin")));
    make_dir("bin");
    write_file("bin/prog", "old\n", c.old_mode);
    // The second name keeps the old inode reachable after 'prog' is replaced, so its mode and
    // contents can still be read. It also keeps the inode number from being reused, which makes
    // the later check for a different number sound.
    ASSERT_EQ(link(path("bin/prog").c_str(), path("bin/kept").c_str()), 0);
    ino_t old_ino = stat_of("bin/prog").st_ino;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"a", "bin/prog"});
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("bin/prog"), "alpha\n");
    EXPECT_EQ(mode_of("bin/prog"), 0755u);
    EXPECT_NE(stat_of("bin/prog").st_ino, old_ino);
    EXPECT_EQ(stat_of("bin/kept").st_ino, old_ino);
    EXPECT_EQ(read_file("bin/kept"), "old\n");
    EXPECT_EQ(mode_of("bin/kept"), c.link_mode_after);
    // A backup must be the old inode under a new name, not a copy of it. Without one, 'kept' must
    // be the last link left.
    if (c.backup != nullptr)
      EXPECT_EQ(stat_of(std::string("bin/") + c.backup).st_ino, old_ino);
    else
      EXPECT_EQ(stat_of("bin/kept").st_nlink, 1u);
  }
}

TEST_F(Placing, SameNameTwiceIntoOneDirectory) {
  make_dir("one");
  make_dir("two");
  write_file("one/f", "first");
  write_file("two/f", "second");
  RunResult r = run({"one/f", "two/f", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvel: will not overwrite just-created 'd/f' with 'two/f'\n");
  EXPECT_EQ(read_file("d/f"), "first");

  // Numbered backups let the same pair through, since the just-created file is kept. The 'd/f' of
  // the first run moves to 'f.~1~', then the copy of 'one/f' moves to 'f.~2~' when 'two/f'
  // arrives.
  r = run({"--backup=numbered", "one/f", "two/f", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("d/f"), "second");
  EXPECT_EQ(read_file("d/f.~2~"), "first");
}

TEST_F(Placing, RefusalsOfTheEngine) {
  // -T makes 'd' the destination itself instead of a directory to copy into.
  RunResult r = run({"-T", "a", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvel: cannot overwrite directory 'd' with non-directory\n");

  // The two spellings differ, so comparing the names as strings would not find the match.
  r = run({"a", "./a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvel: 'a' and './a' are the same file\n");
  EXPECT_EQ(read_file("a"), "alpha\n");
}

TEST_F(Placing, BackupThatWouldDestroyTheSourceIsRefused) {
  write_file("foo.c", "source\n");
  write_file("foo", "old\n");
  // The suffix turns 'foo' into 'foo.c', which is the source. Writing the destination as './foo'
  // makes the backup name './foo.c', which differs from the source as text.
  RunResult r = run({"-b", "-S", ".c", "foo.c", "./foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvel: backing up './foo' would destroy source;  'foo.c' not copied\n");
  EXPECT_EQ(read_file("foo.c"), "source\n");
  EXPECT_EQ(read_file("foo"), "old\n");
}

TEST_F(Placing, DestinationBoundOverTheSourceIsTheSameFile) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to bind-mount a file";
  // One file under two names that are not links of each other: one link,
  // two names, the same device and inode.
  for (auto const &options : {std::vector<std::string>{}, std::vector<std::string>{"--atomic"}}) {
    SCOPED_TRACE(options.empty() ? "plain" : options[0]);
    write_file("dst", "under the mount\n");
    ASSERT_EQ(mount(path("a").c_str(), path("dst").c_str(), nullptr, MS_BIND, nullptr), 0)
        << strerror(errno);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"a", "dst"});
    RunResult r = run(args);
    // Both are examined while the mount is in place; after the unmount 'dst' names the file
    // underneath again.
    struct stat a_st = stat_of("a");
    struct stat dst_st = stat_of("dst");
    // The unmount comes before the checks on the run, and no assertion stands between the mount
    // and here, because an early return would leave the mount behind.
    ASSERT_EQ(umount2(path("dst").c_str(), MNT_DETACH), 0) << strerror(errno);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tarvel: 'a' and 'dst' are the same file\n");
    EXPECT_EQ(dst_st.st_ino, a_st.st_ino);
    EXPECT_EQ(a_st.st_nlink, 1u);
    EXPECT_EQ(read_file("a"), "alpha\n");
    EXPECT_EQ(mode_of("a"), 0600u);
    EXPECT_EQ(read_file("dst"), "under the mount\n");
    // The exact list of names shows that neither form left a temporary file or a backup behind.
    std::vector<std::string> names;
    ASSERT_TRUE(list_directory(dir_, &names));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "d", "dst"}));
  }
}

TEST_F(Placing, BackupMethodsFromOptionsAndEnvironment) {
  RunOptions env;
  env.env = {"SIMPLE_BACKUP_SUFFIX=.old", "VERSION_CONTROL=numbered"};
  write_file("x", "0");
  RunResult r = run({"-S", ".bak", "a", "x"});  // -S alone turns backups on
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("x.bak"), "0");

  // The method now comes from VERSION_CONTROL. 'x' holds what the previous run copied, so 'alpha'
  // is what lands in the numbered backup.
  r = run({"-b", "b", "x"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("x.~1~"), "alpha\n");

  // The option's method overrides the variable's, but the suffix still comes from
  // SIMPLE_BACKUP_SUFFIX, hence 'x.old' and not 'x~'.
  r = run({"-v", "--backup=simple", "a", "x"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "'a' -> 'x' (backup: 'x.old')\n");
  EXPECT_EQ(read_file("x.old"), "beta\n");
}

TEST_F(Placing, BadBackupWordsAreReportedWithTheList) {
  std::string const list =
      "Valid arguments are:\n"
      "  - 'none', 'off'\n"
      "  - 'simple', 'never'\n"
      "  - 'existing', 'nil'\n"
      "  - 'numbered', 't'\n";
  RunResult r = run({"--backup=foo", "a", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvel: invalid argument 'foo' for 'backup type'\n" + list + try_help());

  RunOptions env;
  // 'n' begins 'none', 'never', 'nil' and 'numbered', which stand for different methods, so it is
  // ambiguous rather than invalid.
  env.env = {"VERSION_CONTROL=n"};
  r = run({"-b", "a", "x"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvel: ambiguous argument 'n' for '$VERSION_CONTROL'\n" + list + try_help());

  // 'nume' parts from 'numbered' at the fourth letter, so it is no abbreviation of it and counts
  // as invalid.
  r = run({"--backup=nume", "a", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvel: invalid argument 'nume' for 'backup type'\n" + list + try_help());

  // An explicit method word makes the environment irrelevant.
  r = run({"--backup=t", "a", "x"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("x"), "alpha\n");
  EXPECT_FALSE(exists("x~"));
  // The refused runs left no 'x', so the run before had nothing to back up; this one makes the
  // first numbered backup.
  r = run({"--backup=t", "b", "x"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("x.~1~"), "alpha\n");
}

TEST_F(Placing, SymlinkDestinationIsReplacedNotFollowed) {
  // The mode differs from the default 0755, so a mode change made through the link would show as
  // well as a write.
  write_file("target", "keep", 0644);
  ASSERT_EQ(symlink("target", path("link").c_str()), 0);
  RunResult r = run({"a", "link"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(S_ISLNK(stat_of("link").st_mode));
  EXPECT_EQ(read_file("link"), "alpha\n");
  EXPECT_EQ(read_file("target"), "keep");
  EXPECT_EQ(mode_of("target"), 0644u);
}

TEST_F(Placing, InheritedAccessEntriesAreDropped) {
  // A default list naming another user would give every new file an entry
  // for that user; the placed file must carry only its mode.
  constexpr __le32 kNoId = static_cast<__le32>(ACL_UNDEFINED_ID);
  // The attribute's value is the header followed directly by its entries, so the struct can be
  // passed whole with its own size. The mask entry is required because a named user is present.
  struct {
    posix_acl_xattr_header header;
    posix_acl_xattr_entry entries[5];
  } acl = {{POSIX_ACL_XATTR_VERSION},
           {{ACL_USER_OBJ, 7, kNoId},
            {ACL_USER, 7, kUnprivilegedId},
            {ACL_GROUP_OBJ, 5, kNoId},
            {ACL_MASK, 7, kNoId},
            {ACL_OTHER, 5, kNoId}}};
  make_dir("acl");
  if (setxattr(path("acl").c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) != 0)
    GTEST_SKIP() << "no access lists here: " << strerror(errno);
  write_file("acl/probe", "");
  // A plainly created file must show an inherited list here, or the missing list on the placed
  // file would prove nothing.
  ASSERT_GT(getxattr(path("acl/probe").c_str(), "system.posix_acl_access", nullptr, 0), 0);

  // '-v' fills the option's place for the ordinary, non-atomic copy; its output is not checked.
  for (std::string const option : {"-v", "--atomic"}) {
    SCOPED_TRACE(option);
    unlink(path("acl/placed").c_str());
    RunResult r = run({option, "-m", "640", "a", "acl/placed"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of("acl/placed"), 0640u);
    EXPECT_LT(getxattr(path("acl/placed").c_str(), "system.posix_acl_access", nullptr, 0), 0);
    // ENODATA tells a file without a list from a query that failed for another reason.
    EXPECT_EQ(errno, ENODATA);
  }
}

}  // namespace
