/*
 * Runs make_dir_parents and make_dir_directly in child processes that work inside a scratch
 * directory, then compares what the child printed, its error output and the resulting tree with
 * expected values. The callbacks print while the call is running, so the order of ancestor
 * creation, announcement and the closing result line is itself under test. A Request holds the
 * arguments of one call, and MkdirPTest::run carries it out in a child, where the umask, working
 * directory and identity can change without affecting the test process. Expectations about modes
 * and owners on disk are checked afterwards in the parent.
 */
#include "mkdir-p.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "basename.h"
#include "child.h"
#include "identity.h"
#include "progname.h"
#include "savewd.h"
#include "scratch.h"

namespace {

// All bits set is the id that chown takes as "leave unchanged"; uid_t is unsigned, hence the cast
// from -1.
constexpr uid_t kKeepOwner = static_cast<uid_t>(-1);
constexpr gid_t kKeepGroup = static_cast<gid_t>(-1);

// The ancestor callback of the front end, logging each call and its outcome.
int log_ancestor(char const *dir, char const *component, void *) {
  // The parent is the working directory at this moment, so only the component is passed to mkdir,
  // while dir is the path so far and serves the log. The 0755 here is the one source of an
  // ancestor's mode, whatever mode the final directory is to get.
  int r = mkdir(component, 0755);
  // printf may change errno, and the caller learns the reason of a failure through errno, so the
  // value is kept across the logging.
  int saved_errno = errno;
  printf("ancestor %s %s %s\n", dir, component, r == 0 ? "made" : strerror(saved_errno));
  errno = saved_errno;
  return r;
}

// Logs each announcement with the new directory's mode and owner as they are
// at that moment (the working directory is its parent).
void log_announce(char const *dir, void *) {
  std::string last = last_component(dir);
  // With a trailing slash lstat would resolve a symbolic link instead of looking at the name
  // itself. A name that is just "/" keeps its one character.
  while (last.size() > 1 && last.back() == '/')
    last.pop_back();
  struct stat st;
  if (lstat(last.c_str(), &st) == 0) {
    printf("announce %s %04o uid=%d\n", dir, static_cast<unsigned>(st.st_mode & 07777),
           static_cast<int>(st.st_uid));
  } else {
    printf("announce %s (missing)\n", dir);
  }
}

// The defaults describe an ordinary request: mode 0755, all twelve mode bits covered, owner and
// group kept, ancestors made by callback. A test sets just the fields it varies.
struct Request {
  std::string dir;
  mode_t mode = 0755;
  // The bits the caller has an opinion about. A bit outside this mask stays as the new directory
  // got it, as the inherited set-group-ID bit does with 0777.
  mode_t mode_bits = 07777;
  uid_t owner = kKeepOwner;
  gid_t group = kKeepGroup;
  // When false the callback is null, and a missing ancestor becomes an error instead of being
  // made.
  bool with_ancestors = true;
  bool preserve_existing = false;
  bool unprivileged = false;
  bool owner_is_self = false;  // owner becomes the identity the call runs as
};

class MkdirPTest : public ScratchFixture {
 protected:
  void SetUp() override {
    // Error messages begin with the program name, so it is fixed here for the literal texts in the
    // tables to match.
    set_program_name("tarvel");
    ScratchFixture::SetUp();
  }

  // Run make_dir_parents in a child inside the scratch directory, with the
  // program's file-creation mask of 0. The log ends with "result=1" or "=0".
  ChildResult run(Request const &request) {
    return run_in_child([&] {
      umask(0);
      CHILD_CHECK(chdir(scratch_.path().c_str()) == 0);
      if (request.unprivileged)
        CHILD_CHECK(become_unprivileged());
      // Read after the possible switch of identity: together with unprivileged this gives the
      // unprivileged id, not that of the test process.
      uid_t owner = request.owner_is_self ? geteuid() : request.owner;
      // The call takes a writable path, so it works on a copy and the request stays available for
      // comparison.
      std::string dir = request.dir;
      struct savewd wd;
      savewd_init(&wd);
      bool ok = make_dir_parents(dir.data(), &wd, request.with_ancestors ? log_ancestor : nullptr,
                                 nullptr, request.mode, log_announce, request.mode_bits, owner,
                                 request.group, request.preserve_existing);
      // On success the path must read as it did before the call. After a failure its text is not
      // checked, so callers cannot count on it then.
      CHILD_CHECK(dir == request.dir || !ok);
      printf("result=%d\n", ok ? 1 : 0);
      return 0;
    });
  }

  void make_dir(std::string const &name, mode_t mode) {
    // The mode given to mkdir is cut by the umask, and special bits such as 02000 need not be
    // honoured there. The chmod that follows sets the exact mode, which the set-group-ID test
    // depends on.
    ASSERT_EQ(mkdir((scratch_ / name).c_str(), 0700), 0) << name;
    ASSERT_EQ(chmod((scratch_ / name).c_str(), mode), 0) << name;
  }
  void make_file(std::string const &name) {
    // O_EXCL makes the helper fail if the name exists already, so a test cannot go on with
    // something left by an earlier step.
    int fd = open((scratch_ / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
  static bool root() { return geteuid() == 0; }
};

// The cases share one scratch directory and what they make stays there, so each works under names
// of its own. An existing ancestor still goes through the callback: in the second case p is logged
// with "File exists", and the walk carries on because p can be entered.
TEST_F(MkdirPTest, CallsAnnouncementsAndModesFollowWhatExists) {
  std::string const uid = std::to_string(geteuid());
  struct Case {
    char const *what;
    // Parents must be listed before their children, since make_dir makes a single level.
    std::vector<std::pair<char const *, mode_t>> made_first;  // directories and their modes
    char const *dir;
    mode_t mode;
    bool preserve_existing;
    // Compared as a whole, so an additional, missing or reordered callback line fails the case.
    // The uid is filled in at run time because the tests may run as root or not.
    std::string out;
    std::vector<std::pair<char const *, int>> modes;  // afterwards
    std::vector<char const *> directories;            // afterwards
  } const cases[] = {
      {"new tree makes ancestors by callback and announces the final one once",
       {},
       "a/b/c",
       0750,
       false,
       "ancestor a a made\n"
       "ancestor a/b b made\n"
       "announce a/b/c 0750 uid=" +
           uid + "\nresult=1\n",
       {{"a", 0755}, {"a/b", 0755}, {"a/b/c", 0750}},
       {}},
      {"existing final directory is brought to the mode without announcement",
       {{"p", 0755}, {"p/e", 0700}},
       "p/e",
       0751,
       false,
       "ancestor p p File exists\nresult=1\n",
       {{"p/e", 0751}},
       {}},
      {"preserved existing directory keeps its mode",
       {{"e", 0700}},
       "e",
       0755,
       true,
       "result=1\n",
       {{"e", 0700}},
       {}},
      {"dot is skipped and dot-dot entered without creating",
       {},
       "./x/../y",
       0755,
       false,
       "ancestor ./x x made\nannounce ./x/../y 0755 uid=" + uid + "\nresult=1\n",
       {},
       {"x", "y"}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    for (auto const &[name, mode] : c.made_first)
      make_dir(name, mode);
    Request request;
    request.dir = c.dir;
    request.mode = c.mode;
    request.preserve_existing = c.preserve_existing;
    ChildResult outcome = run(request);
    EXPECT_EQ(outcome.notes, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, c.out);
    for (auto const &[name, mode] : c.modes)
      EXPECT_EQ(mode_of(scratch_ / name), mode) << name;
    for (char const *name : c.directories)
      EXPECT_TRUE(is_directory(scratch_ / name)) << name;
  }
}

// A directory owned by someone else shows whether a change was attempted:
// any ownership or mode call on it fails for the unprivileged identity.
TEST_F(MkdirPTest, NoCallIsMadeWhenOwnerAndModeAlreadyMatch) {
  // The directory has to belong to somebody other than the identity the child runs as, which takes
  // root to make it and an unprivileged child to use it.
  if (!root())
    GTEST_SKIP() << "needs root to own a directory as another user";
  struct Case {
    char const *name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    char const *out;
    // The text tells which change was attempted: a differing mode alone gives "permissions", a
    // differing owner gives "owner and permissions". An empty text with result=1 means that no
    // refused call was made.
    char const *err;
  } const cases[] = {
      {"mode matches", 0755, kKeepOwner, kKeepGroup, "result=1\n", ""},
      {"owner and group already as asked", 0755, 0, 0, "result=1\n", ""},
      {"mode differs", 0700, kKeepOwner, kKeepGroup, "result=0\n",
       "tarvel: cannot change permissions of 'm': Operation not permitted\n"},
      {"owner differs", 0755, kUnprivilegedId, kKeepGroup, "result=0\n",
       "tarvel: cannot change owner and permissions of 'm': Operation not permitted\n"},
  };
  // One directory serves all the cases. The refused changes must leave it at 0755, which the last
  // check of the loop confirms, so each case starts from the same state.
  make_dir("m", 0755);
  for (auto const &c : cases) {
    Request request;
    request.dir = "m";
    request.mode = c.mode;
    request.owner = c.owner;
    request.group = c.group;
    request.unprivileged = true;
    ChildResult outcome = run(request);
    EXPECT_EQ(outcome.notes, "") << c.name;
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(mode_of(scratch_ / "m"), 0755) << c.name;
  }
}

// On Linux a directory made inside a set-group-ID directory inherits that bit. With a requested
// mode of 0755, mask 07777 includes 02000 and the bit is cleared, giving 0755; mask 0777 leaves it
// out and the result is 02755.
TEST_F(MkdirPTest, InheritedSetGroupIdIsClearedOnlyWhenModeBitsCoverIt) {
  struct Case {
    char const *dir;
    mode_t mode_bits;
    int final_mode;
  } const cases[] = {
      {"g/covered", 07777, 0755},
      {"g/uncovered", 0777, 02755},
  };
  make_dir("g", 02755);
  // chmod can succeed and still drop the set-group-ID bit when the group is not one of the
  // caller's. Without the bit on g nothing would be inherited and the cases below would prove
  // nothing.
  ASSERT_EQ(mode_of(scratch_ / "g"), 02755);
  for (auto const &c : cases) {
    Request request;
    request.dir = c.dir;
    request.mode_bits = c.mode_bits;
    ChildResult outcome = run(request);
    EXPECT_EQ(outcome.notes, "") << c.dir;
    EXPECT_EQ(outcome.err, "") << c.dir;
    EXPECT_EQ(mode_of(scratch_ / c.dir), c.final_mode) << c.dir;
  }
}

TEST_F(MkdirPTest, FailuresNameTheRightDirectoryAndError) {
  struct Case {
    char const *dir;
    bool with_ancestors;
    // For "a/f/d" the walk gets past a, then finds the regular file f where it needs a directory,
    // so the message names 'a/f' and not the full path. For "n/m" there is no callback to make n,
    // and the message names the whole path.
    char const *err;
  } const cases[] = {
      {"f", true, "tarvel: cannot create directory 'f': File exists\n"},
      {"f", false, "tarvel: cannot create directory 'f': File exists\n"},
      {"a/f", true, "tarvel: cannot create directory 'a/f': File exists\n"},
      {"a/f/d", true, "tarvel: cannot create directory 'a/f': Not a directory\n"},
      {"n/m", false, "tarvel: cannot create directory 'n/m': No such file or directory\n"},
  };
  make_file("f");
  make_dir("a", 0755);
  make_file("a/f");
  for (auto const &c : cases) {
    Request request;
    request.dir = c.dir;
    request.with_ancestors = c.with_ancestors;
    ChildResult outcome = run(request);
    EXPECT_EQ(outcome.notes, "") << c.dir;
    EXPECT_EQ(outcome.err, c.err) << c.dir;
    // Searched rather than compared, because ancestor lines may come before the result.
    EXPECT_NE(outcome.out.find("result=0\n"), std::string::npos) << c.dir;
    EXPECT_EQ(outcome.out.find("announce"), std::string::npos) << c.dir;
  }
  // Without a callback the missing parent must not appear as a side effect of the failed call.
  EXPECT_FALSE(is_directory(scratch_ / "n"));
}

TEST_F(MkdirPTest, MissingPermissionIsReportedAsTheDocumentedMessages) {
  struct Case {
    char const *dir;
    bool with_ancestors;
    // Asking for an owner makes the creation start from a restricted mode, and that route has to
    // report the same error as the plain one.
    bool owner_is_self;
    char const *err;
  } const cases[] = {
      // The permission error of creating, not the ENOENT of entering.
      {"ro/x/y", true, false, "tarvel: cannot create directory 'ro/x': Permission denied\n"},
      // The final directory: not made, and nothing is there, so the creation's
      // own error names the cause.
      {"ro/x", true, false, "tarvel: cannot create directory 'ro/x': Permission denied\n"},
      {"ro/x", true, true, "tarvel: cannot create directory 'ro/x': Permission denied\n"},
      {"ro/x", false, false, "tarvel: cannot create directory 'ro/x': Permission denied\n"},
  };
  // Mode 0555 allows ro to be entered but nothing to be made in it, so the failure arises one
  // level below. Each case leaves the tree unchanged, which lets them share it.
  make_dir("ro", 0555);
  // The child then owns ro, and the owner's bits still lack write. The child must not be root,
  // since root is not held back by the mode.
  ASSERT_TRUE(give_to_unprivileged(scratch_ / "ro"));
  for (auto const &c : cases) {
    Request request;
    request.dir = c.dir;
    request.with_ancestors = c.with_ancestors;
    request.owner_is_self = c.owner_is_self;
    request.unprivileged = true;
    ChildResult outcome = run(request);
    EXPECT_EQ(outcome.notes, "") << c.dir;
    EXPECT_EQ(outcome.err, c.err) << c.dir;
    EXPECT_NE(outcome.out.find("result=0\n"), std::string::npos) << c.dir;
  }
  EXPECT_FALSE(is_directory(scratch_ / "ro/x"));
}

// Slashes at the end do not count as a further component: in "u/v//" the final directory is v,
// which gets 0700, while u is an ancestor and gets 0755 from the callback.
TEST_F(MkdirPTest, TrailingSlashOnTheFinalComponentIsAccepted) {
  for (char const *dir : {"t/", "u/v//"}) {
    Request request;
    request.dir = dir;
    request.mode = 0700;
    ChildResult outcome = run(request);
    EXPECT_EQ(outcome.notes, "") << dir;
    EXPECT_EQ(outcome.err, "") << dir;
    // The announcement carries the name exactly as given, slashes included; log_announce strips
    // them for its own lookup.
    EXPECT_NE(outcome.out.find("announce " + std::string(dir) + " 0700"), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("result=1\n"), std::string::npos) << dir;
  }
  EXPECT_EQ(mode_of(scratch_ / "t"), 0700);
  EXPECT_EQ(mode_of(scratch_ / "u"), 0755);
  EXPECT_EQ(mode_of(scratch_ / "u/v"), 0700);
}

// While an owner or special bits are still to be set, the new directory is
// closed to others: the announcement sees the restricted mode.
TEST_F(MkdirPTest, FinalDirectoryStartsRestrictedUntilOwnerAndSpecialBitsAreSet) {
  struct Case {
    char const *dir;
    mode_t mode;
    uid_t owner;
    gid_t group;
    // Giving the caller's own id changes nothing in the end, yet it counts as an owner to set, so
    // the restricted start can be seen without root.
    bool owner_is_self;
    bool needs_root;
    // The mode at the announcement, before the finishing calls. With no owner or group to give,
    // only write permission for group and others is held back: 01777 without 022 is 01755. With
    // one to give, they get nothing yet, so 0750 shows as 0700.
    int announced_mode;
    int final_mode;
    uid_t final_owner;  // kKeepOwner: the caller's own
    gid_t final_group;  // kKeepGroup: the caller's own
  } const cases[] = {
      {"o/plain", 0755, kKeepOwner, kKeepGroup, false, false, 0755, 0755, kKeepOwner, kKeepGroup},
      {"o/groupwrite", 0775, kKeepOwner, kKeepGroup, false, false, 0755, 0775, kKeepOwner,
       kKeepGroup},
      {"o/sticky", 01777, kKeepOwner, kKeepGroup, false, false, 01755, 01777, kKeepOwner,
       kKeepGroup},
      {"o/self", 0755, kKeepOwner, kKeepGroup, true, false, 0700, 0755, kKeepOwner, kKeepGroup},
      {"o/owner", 0755, kUnprivilegedId, kKeepGroup, false, true, 0700, 0755, kUnprivilegedId,
       kKeepGroup},
      {"o/group", 0750, kKeepOwner, kUnprivilegedId, false, true, 0700, 0750, kKeepOwner,
       kUnprivilegedId},
  };
  for (auto const &c : cases) {
    if (c.needs_root && !root())
      continue;
    Request request;
    request.dir = c.dir;
    request.mode = c.mode;
    request.owner = c.owner;
    request.group = c.group;
    request.owner_is_self = c.owner_is_self;
    ChildResult outcome = run(request);
    EXPECT_EQ(outcome.notes, "") << c.dir;
    EXPECT_EQ(outcome.err, "") << c.dir;
    char announced[64];
    // The uid is the caller's even where another owner is asked for, because the announcement
    // comes before the ownership change.
    snprintf(announced, sizeof announced, "announce %s %04o uid=%d\n", c.dir, c.announced_mode,
             static_cast<int>(geteuid()));
    EXPECT_NE(outcome.out.find(announced), std::string::npos) << c.dir << ": " << outcome.out;
    std::string path = scratch_ / c.dir;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << c.dir;
    EXPECT_EQ(static_cast<int>(st.st_mode & 07777), c.final_mode) << c.dir;
    EXPECT_EQ(st.st_uid, c.final_owner == kKeepOwner ? geteuid() : c.final_owner) << c.dir;
    EXPECT_EQ(st.st_gid, c.final_group == kKeepGroup ? getegid() : c.final_group) << c.dir;
  }
  // The ancestor is the caller's, with the fixed ancestor mode.
  struct stat st;
  // The first case makes o and the later ones find it there. The owner, group and mode they ask
  // for apply to the final directory alone and must not reach it.
  ASSERT_EQ(lstat((scratch_ / "o").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// A relative name has no meaning once the working directory is in doubt, so the stored error is
// reported for it. An absolute name does not depend on the working directory and is still made.
TEST_F(MkdirPTest, SavedErrorRefusesRelativeNamesButNotAbsoluteOnes) {
  ChildResult outcome = run_in_child([&] {
    umask(0);
    CHILD_CHECK(chdir(scratch_.path().c_str()) == 0);
    struct savewd wd;
    // The error state is set by hand in place of savewd_init, as if an earlier change of directory
    // had failed. EIO is the "Input/output error" expected in the message.
    wd.state = savewd::ERROR_STATE;
    wd.val.errnum = EIO;
    char rel[] = "rel";
    std::string abs = scratch_ / "abs";
    bool rel_ok = make_dir_parents(rel, &wd, log_ancestor, nullptr, 0755, log_announce, 07777,
                                   kKeepOwner, kKeepGroup, false);
    // The same wd goes into the second call, after the refusal.
    bool abs_ok = make_dir_parents(
        abs.data(), &wd, log_ancestor, nullptr, 0755, [](char const *, void *) {}, 07777,
        kKeepOwner, kKeepGroup, false);
    printf("rel=%d abs=%d\n", rel_ok, abs_ok);
    return 0;
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.err, "tarvel: cannot create directory 'rel': Input/output error\n");
  EXPECT_NE(outcome.out.find("rel=0 abs=1\n"), std::string::npos) << outcome.out;
  EXPECT_FALSE(is_directory(scratch_ / "rel"));
  EXPECT_TRUE(is_directory(scratch_ / "abs"));
}

// Does the same work as log_ancestor without printing, since the deep path has hundreds of
// ancestors.
int make_component(char const *, char const *component, void *) {
  return mkdir(component, 0755);
}

TEST_F(MkdirPTest, PathFarLongerThanPathMaxIsMadeComponentByComponent) {
  constexpr int kDepth = 600;
  std::string deep;
  for (int i = 0; i < kDepth; i++)
    deep += i == 0 ? "dddddddd" : "/dddddddd";
  // 600 names of 8 characters and 599 slashes make 5399 bytes, above the 4096 of Linux. A single
  // mkdir of the whole path would fail with ENAMETOOLONG, so success shows that the walk goes by
  // components.
  ASSERT_GT(deep.size(), static_cast<size_t>(PATH_MAX));
  ChildResult outcome = run_in_child([&] {
    umask(0);
    CHILD_CHECK(chdir(scratch_.path().c_str()) == 0);
    struct savewd wd;
    savewd_init(&wd);
    std::string dir = deep;
    bool ok = make_dir_parents(
        dir.data(), &wd, make_component, nullptr, 0700, [](char const *, void *) {}, 07777,
        kKeepOwner, kKeepGroup, false);
    CHILD_CHECK(ok);
    CHILD_CHECK(dir == deep);
    // The walk has moved the working directory away from the start. Restoring comes before
    // savewd_finish, which ends the use of wd.
    CHILD_CHECK(savewd_restore(&wd, 0) == 0);
    savewd_finish(&wd);
    return 0;
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);

  // Walk down through descriptors and count the levels.
  int fd = open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int depth = 0;
  mode_t last_mode = 0;
  for (;;) {
    // Each open is relative to the level above, so the length limit does not apply here either.
    // O_NOFOLLOW keeps a symbolic link from being counted as a level, and the first failure ends
    // the walk.
    int next = openat(fd, "dddddddd", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (next < 0)
      break;
    struct stat st;
    fstat(next, &st);
    last_mode = st.st_mode & 07777;
    // The upper level is closed before moving down, so at most two descriptors of the walk are
    // open at once instead of 600.
    close(fd);
    fd = next;
    depth++;
  }
  close(fd);
  EXPECT_EQ(depth, kDepth);
  // The callback gives ancestors 0755, so 0700 shows that the deepest level is the final directory
  // of the request.
  EXPECT_EQ(last_mode, 0700u);
}

}  // namespace

namespace {

// Logs each announcement of the one-call path with the directory's mode then.
void log_direct_announce(char const *dir, void *) {
  struct stat st;
  // The one-call path does not change directory, so the full relative name resolves here, unlike
  // in log_announce, which looks up the last component.
  if (lstat(dir, &st) == 0)
    printf("announce %s %04o\n", dir, static_cast<unsigned>(st.st_mode & 07777));
  else
    printf("announce %s (missing)\n", dir);
}

TEST_F(MkdirPTest, DirectPathMakesOnlyWhatNeedsNoAncestor) {
  struct Case {
    char const *what;
    char const *dir;
    mode_t mode;
    mode_t mode_bits;
    // As with owner_is_self above, the id is the caller's own, so the mode starts as 0700 and ends
    // as 0755 without any need for root.
    bool self_as_owner;
    // 1 when the directory was made and finished; 0 when it was left alone, which is silent: no
    // message and no announcement.
    int result;
    std::string out;
    int mode_after;  // of DIR, or -1 when it must not exist
  } const cases[] = {
      {"all ancestors there", "p/q", 0750, 07777, false, 1, "announce p/q 0750\n", 0750},
      {"an owner to give: made owner-only, then finished", "p/r", 0755, 07777, true, 1,
       "announce p/r 0700\n", 0755},
      {"set-group-ID to set: made without write for others", "p/s", 02775, 07777, false, 1,
       "announce p/s 0755\n", 02775},
      {"a missing ancestor is left to the walk", "p/missing/x", 0755, 07777, false, 0, "", -1},
      {"an existing directory is left to the walk", "p", 0700, 07777, false, 0, "", 0755},
  };
  // The last case asks for p itself with mode 0700 and gets 0, and p must keep this 0755: the
  // direct path does not adjust what exists.
  make_dir("p", 0755);
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult outcome = run_in_child([&] {
      umask(0);
      CHILD_CHECK(chdir(scratch_.path().c_str()) == 0);
      struct savewd wd;
      savewd_init(&wd);
      uid_t owner = c.self_as_owner ? geteuid() : kKeepOwner;
      // The path is passed without a copy, because this function takes it as constant text.
      int result = make_dir_directly(c.dir, &wd, nullptr, c.mode, log_direct_announce, c.mode_bits,
                                     owner, kKeepGroup);
      // The working directory never moves.
      CHILD_CHECK(savewd_errno(&wd) == 0);
      printf("result=%d\n", result);
      return 0;
    });
    EXPECT_EQ(outcome.notes, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, c.out + "result=" + std::to_string(c.result) + "\n");
    EXPECT_EQ(mode_of(scratch_ / c.dir), c.mode_after);
  }
}

}  // namespace
