// -C: an identical destination is left alone, anything else is copied.
#include <fcntl.h>
#include <unistd.h>

#include "harness.h"
#include "safety.h"

namespace {

// Tells a copy from a destination left alone by its inode number, because a replaced destination
// can hold the same bytes and mode as before. The usual path is to prepare src and dst in the
// scratch directory, record stat data, run with -C and compare it with fresh stat data.
// second_run_copies wraps that path and also holds the -v output against the inode result. Tests
// that give files away or switch user are skipped unless run as root. The race test at the end
// uses strace to stretch the moment between examining the destination and opening it.
class Compare : public ScratchTest {
 protected:
  // Place SRC at DST once with MODE_ARG, then report whether a second -C run
  // replaced it (a new inode).
  bool second_run_copies(std::vector<std::string> extra = {}) {
    // A second link keeps the old inode in use, so a new file cannot reuse it.
    unlink(path("dst.keep").c_str());
    // The unlink above has to come first, since link fails with EEXIST when the name is taken. Its
    // own result is ignored because the name is usually absent.
    EXPECT_EQ(link(path("dst").c_str(), path("dst.keep").c_str()), 0);
    struct stat before = stat_of("dst");
    std::vector<std::string> args = {"-C", "-v"};
    // The extra options go in before the two names, so a pair such as -m 644 stays together and
    // src and dst remain the last operands.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("src");
    args.push_back("dst");
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat after = stat_of("dst");
    bool copied = before.st_ino != after.st_ino;
    // With -v a copy prints something and a skipped one prints nothing, so output and inode must
    // agree: a run that announces a copy without making one fails here, and so does a silent copy.
    EXPECT_EQ(copied, !r.out.empty()) << r.out;
    // This holds for both outcomes, since a destination is only left alone when its bytes already
    // match.
    EXPECT_EQ(read_file("dst"), read_file("src"));
    unlink(path("dst.keep").c_str());
    return copied;
  }
};

TEST_F(Compare, IdenticalDestinationIsLeftAlone) {
  write_file("src", "same content\n");
  ASSERT_EQ(run({"src", "dst"}).status, 0);
  // The first entry is the access time and the second the modification time. Old values make a
  // rewrite visible: a fresh copy would not show 2000 below.
  struct timespec const old_times[2] = {{1000, 0}, {2000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("dst").c_str(), old_times, 0), 0);
  struct stat before = stat_of("dst");

  // A replacement under -b would leave the old file as dst~, so the missing backup checked below
  // is a further sign that nothing was replaced.
  RunResult r = run({"-C", "-v", "-b", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  struct stat after = stat_of("dst");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 2000);
  EXPECT_FALSE(exists("dst~"));
  EXPECT_EQ(mode_of("dst"), 0755u);
}

TEST_F(Compare, DifferencesCauseACopy) {
  // 8193 bytes is two blocks of 4096 and one more byte. The row that uses it swaps only the byte
  // at offset 8192, so the sizes are equal and the difference shows only to a comparison that
  // reads to the end.
  std::string big(8193, 'x');
  struct Case {
    char const *name;
    std::string src_content, dst_content;
    // This is held against the mode the run asks for, which is 0755 without -m. So 0644 copies in
    // one row and matches in the next, which passes -m 644. The 01755 row has the right nine
    // permission bits and differs in the sticky bit alone.
    mode_t dst_mode;
    std::vector<std::string> extra;
    bool copies;
  } const cases[] = {
      {"identical", "abc", "abc", 0755, {}, false},
      {"two empty files", "", "", 0755, {}, false},
      {"content differs", "abc", "abd", 0755, {}, true},
      {"size differs", "abc", "abcd", 0755, {}, true},
      {"last byte of the third block", big, big.substr(0, 8192) + "y", 0755, {}, true},
      {"mode differs", "abc", "abc", 0644, {}, true},
      {"requested mode matches", "abc", "abc", 0644, {"-m", "644"}, false},
      {"destination has the sticky bit", "abc", "abc", 01755, {}, true},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    write_file("src", c.src_content);
    write_file("dst", c.dst_content, c.dst_mode);
    EXPECT_EQ(second_run_copies(c.extra), c.copies);
  }
}

TEST_F(Compare, MissingDestinationAndSymlinkSourceAlwaysCopy) {
  write_file("real", "data\n");
  ASSERT_EQ(symlink("real", path("src").c_str()), 0);
  RunResult r = run({"-C", "src", "dst"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("dst"), "data\n");
  // The first run left dst with the content and mode that -C wants, so the only reason left for a
  // copy is that src is a symbolic link.
  EXPECT_TRUE(second_run_copies());
}

TEST_F(Compare, SpecialModeBitsAlwaysCopy) {
  write_file("src", "abc");
  // The first run goes without -C and gives dst exactly the mode asked for later. Content, mode
  // and owner then all match, and the copy below comes from the set-group-ID bit in the requested
  // mode.
  ASSERT_EQ(run({"-m", "2755", "src", "dst"}).status, 0);
  ASSERT_EQ(link(path("dst").c_str(), path("dst.keep").c_str()), 0);
  struct stat before = stat_of("dst");
  RunResult r = run({"-C", "-m", "2755", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  // The message goes to the error output although the run succeeds with status 0.
  EXPECT_NE(r.err.find("ignored when you specify a mode with non-permission bits"),
            std::string::npos);
  EXPECT_NE(stat_of("dst").st_ino, before.st_ino);
  EXPECT_EQ(mode_of("dst"), 02755u);
}

TEST_F(Compare, SameFileWithMatchingAttributesSucceeds) {
  // Mode 0755 matters because dst is a second name for this inode, and 0755 is what a run without
  // -m asks for. The later run names the very same path twice.
  write_file("src", "abc", 0755);
  ASSERT_EQ(link(path("src").c_str(), path("dst").c_str()), 0);
  RunResult r = run({"-C", "src", "dst"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"-C", "src", "src"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("src"), "abc");
}

TEST_F(Compare, OwnerDecidesAsRoot) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  write_file("src", "abc");
  write_file("dst", "abc", 0755);
  ASSERT_EQ(chown(path("dst").c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  EXPECT_TRUE(second_run_copies());

  // The copy just made belongs to the caller again, so the ids have to be set once more before the
  // matching case.
  ASSERT_EQ(chown(path("dst").c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  // 65534 is the same id as kUnprivilegedId, so both owner and group match and nothing is copied.
  EXPECT_FALSE(second_run_copies({"-o", "65534", "-g", "65534"}));
  EXPECT_EQ(stat_of("dst").st_uid, kUnprivilegedId);
  EXPECT_TRUE(second_run_copies({"-g", "65534"}));  // the owner is not the caller
}

// An identical destination whose owner or group is not the one asked for (the
// caller's real ids when -o or -g is not given) is replaced by a new file with
// the right ids; the old file, still reachable through another link, keeps
// the ids it had.
TEST_F(Compare, OwnerOrGroupOtherThanTheWantedOneGetsANewFile) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to give a file away";
  struct Case {
    char const *what;
    uid_t dst_uid;
    gid_t dst_gid;
    std::vector<std::string> extra;
    // The ids expected on the new file: the caller's own, except where the row passes -o or -g.
    uid_t uid_after;
    gid_t gid_after;
  } const cases[] = {
      {"without -g a group not the caller's", getuid(), kUnprivilegedId, {}, getuid(), getgid()},
      {"with -o an owner not the named one",
       getuid(),
       getgid(),
       {"-o", "65534"},
       kUnprivilegedId,
       getgid()},
      {"with -g a group not the named one",
       getuid(),
       getgid(),
       {"-g", "65534"},
       getuid(),
       kUnprivilegedId},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    write_file("src", "abc");
    write_file("dst", "abc", 0755);
    ASSERT_EQ(chown(path("dst").c_str(), c.dst_uid, c.dst_gid), 0);
    ASSERT_EQ(link(path("dst").c_str(), path("dst.keep").c_str()), 0);
    struct stat before = stat_of("dst");
    RunResult r = run(arguments({{"-C", "-v"}, c.extra, {"src", "dst"}}));
    EXPECT_EQ(r.status, 0);
    // The removal is announced before the copy, which shows that the old name is unlinked and not
    // written over in place.
    EXPECT_EQ(r.out, "removed 'dst'\n'src' -> 'dst'\n");
    EXPECT_EQ(r.err, "");
    struct stat after = stat_of("dst");
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, c.uid_after);
    EXPECT_EQ(after.st_gid, c.gid_after);
    EXPECT_EQ(read_file("dst"), "abc");
    struct stat old = stat_of("dst.keep");
    EXPECT_EQ(old.st_ino, before.st_ino);
    EXPECT_EQ(old.st_uid, c.dst_uid);
    EXPECT_EQ(old.st_gid, c.dst_gid);
    // The link has to go before the next row, or its link call would find the name taken and fail.
    ASSERT_EQ(unlink(path("dst.keep").c_str()), 0);
  }
}

TEST_F(Compare, UnreadableMatchingDestinationIsReplaced) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to run as another user";
  make_dir("own", 0755);
  // The user must own the directory to be able to replace a file in it.
  ASSERT_EQ(chown(path("own").c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  write_file("own/src", "abc", 0644);
  // 0311 gives the owner write and search but no read. Content, ids and the requested mode all
  // match, so the failing open for the comparison is what leads to the copy. Root would be able to
  // read the file, hence the run as another user.
  write_file("own/dst", "abc", 0311);
  ASSERT_EQ(chown(path("own/src").c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  ASSERT_EQ(chown(path("own/dst").c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  ASSERT_EQ(link(path("own/dst").c_str(), path("own/dst.keep").c_str()), 0);
  struct stat before = stat_of("own/dst");
  RunOptions nobody;
  nobody.uid = kUnprivilegedId;
  nobody.gid = kUnprivilegedId;
  RunResult r = run({"-C", "-m", "311", "own/src", "own/dst"}, nobody);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(stat_of("own/dst").st_ino, before.st_ino);
  EXPECT_EQ(mode_of("own/dst"), 0311u);
}

TEST_F(Compare, SetGroupIdDirectoryIsTheGroupANewCopyGets) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  make_dir("sg");
  // An id of -1 leaves the owner as it is and changes the group only.
  ASSERT_EQ(chown(path("sg").c_str(), static_cast<uid_t>(-1), kUnprivilegedId), 0);
  ASSERT_EQ(chmod(path("sg").c_str(), 02775), 0);
  write_file("src", "shared\n");
  ASSERT_EQ(run({"-m", "644", "src", "sg/f"}).status, 0);
  // The rest of the test relies on this: the set-group-ID directory has passed its group on to the
  // new file.
  ASSERT_EQ(stat_of("sg/f").st_gid, kUnprivilegedId);
  ASSERT_EQ(link(path("sg/f").c_str(), path("keep").c_str()), 0);
  struct stat before = stat_of("sg/f");
  // Without -g the copy would take the directory's group: so has this one.
  RunResult r = run({"-C", "-v", "-m", "644", "src", "sg/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(stat_of("sg/f").st_ino, before.st_ino) << "an identical file was copied again";
  // A file of the caller's group in that directory is not what a copy makes.
  ASSERT_EQ(chown(path("sg/f").c_str(), static_cast<uid_t>(-1), getgid()), 0);
  // The file now has the caller's group while a new copy would get the directory's, so this time
  // it is replaced, and the group checked below is the directory's again.
  r = run({"-C", "-v", "-m", "644", "src", "sg/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed 'sg/f'\n'src' -> 'sg/f'\n");
  EXPECT_EQ(stat_of("sg/f").st_gid, kUnprivilegedId);
}

TEST_F(Compare, UnchangedDestinationOnAReadOnlyFileSystemNeedsNothing) {
  MOUNT_TMPFS_OR_SKIP(mnt, "mnt", "size=256k");
  write_file("src", "unchanged\n");
  ASSERT_EQ(run({"-m", "644", "src", "mnt/f"}).status, 0);
  struct stat before = stat_of("mnt/f");
  // The file has to be placed before this. From here on any attempt to write, unlink or change the
  // mode would fail with EROFS and show up in the status or the error output.
  ASSERT_TRUE(mnt.remount_read_only()) << strerror(errno);
  // Nothing is to be done, so nothing is asked of the file system.
  RunResult r = run({"-C", "-m", "644", "src", "mnt/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  struct stat after = stat_of("mnt/f");
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The change time moves on a chmod, chown or time update even when the values stay the same, so
  // it covers more than the inode number does.
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

class CompareRace : public SafetyTest {};

TEST_F(CompareRace, FileSwappedInBeforeTheComparisonIsReplaced) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to own a file as another user";
  USABLE_STRACE_OR_SKIP(strace);
  write_file("src", "same\n", 0644);
  write_file("dst", "same\n", 0755);
  // Only the owner and mode set this file apart from the one examined, so comparing content alone
  // would accept it.
  write_owned("other", "same\n", 0666, kUnprivilegedId, kUnprivilegedId);
  pin("dst");
  pin("other");
  FileState const other = state_of("other");
  // The examined destination matches; the open for the comparison is held
  // (the first open relative to the destination's directory).
  Background program([&] {
    // The delay is given in microseconds, so the first matching openat waits two seconds before it
    // enters the kernel. The rename below has to fall within that time.
    return run_traced(
        strace,
        {"-P", dir_, "-e", "trace=openat", "-e", "inject=openat:delay_enter=2000000:when=1"},
        {"-C", "src", "dst"});
  });
  // Waiting also ends when the program is done, so a run that never opens dst does not use up the
  // whole wait.
  ASSERT_TRUE(wait_until([&] {
    return read_file("trace").find("\"dst\"") != std::string::npos || program.done();
  })) << "the destination was never opened";
  // If the program had already finished, the swap would come too late and the checks below would
  // prove nothing about it.
  ASSERT_FALSE(program.done()) << program.finish().err;
  // Another user's file with the same content takes the name.
  ASSERT_EQ(rename(path("other").c_str(), path("dst").c_str()), 0);
  RunResult const &r = program.finish();

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Owner and group 0 with mode 0755 mean a new copy made by the caller, not the swapped-in file
  // with its mode adjusted.
  expect_file("dst", "same\n", 0755, 0, 0, "the destination");
  EXPECT_NE(state_of("dst").ino, other.ino) << "the other user's file was taken over";
}

}  // namespace
