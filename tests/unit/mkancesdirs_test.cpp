/*
 * Checks the walk that makes the missing ancestors of a file name, enters them one after another
 * and returns the offset of the last component. Small callbacks stand in for the directory maker:
 * they log, refuse, plant a link or make unreadable directories. Each walk runs in a child
 * process, because it changes the working directory, and the parent then compares the child's
 * output and notes and looks at the directories left behind. The last test covers the case in
 * which the walk itself forks and returns in two processes.
 */
#include "mkancesdirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "child.h"
#include "identity.h"
#include "progname.h"
#include "savewd.h"
#include "scratch.h"

namespace {

// Log each call as "FILE|COMPONENT" and create the component.
int log_and_make(char const *file, char const *component, void *) {
  // Logged before the mkdir, so an attempt on a directory that already exists appears too.
  // Component is relative to the directory the walk has reached, while file is the name up to and
  // including that component.
  printf("%s|%s\n", file, component);
  return mkdir(component, 0755);
}

class MkancesdirsTest : public ScratchFixture {
 protected:
  void SetUp() override {
    set_program_name("tarvel");
    ScratchFixture::SetUp();
  }
};

// The offset counts characters in the name as given: in "p//q///r" the "r" stands at 7. Components
// "." and ".." are passed over without a call, trailing slashes do not count as a component, and 0
// means that there was no ancestor to walk.
TEST_F(MkancesdirsTest, WalksEveryAncestorAndReturnsTheLastComponentOffset) {
  struct Case {
    char const *name;
    char const *calls;
    ptrdiff_t offset;
  } const cases[] = {
      {"a/b/c", "a/b/c:a|a\na/b|b\n", 4},
      {"single", "single:", 0},
      {"", ":", 0},
      {"p//q///r", "p//q///r:p|p\np//q|q\n", 7},
      {"s/t/", "s/t/:s|s\n", 2},
      {"./m/./n", "./m/./n:./m|m\n", 6},
      {"h/../k/z", "h/../k/z:h|h\nh/../k|k\n", 7},
      {"//lead", "//lead:", 0},
  };
  for (auto const &c : cases) {
    ChildResult outcome = run_in_child([&] {
      CHILD_CHECK(chdir(scratch_.path().c_str()) == 0);
      struct savewd wd;
      savewd_init(&wd);
      std::string file = c.name;
      printf("%s:", file.c_str());
      // Sends the prefix out before the walk, so that a fork in there could not leave a copy of it
      // in two buffers.
      fflush(stdout);
      ptrdiff_t offset = mkancesdirs(file.data(), &wd, log_and_make, nullptr);
      CHILD_CHECK(offset == c.offset);
      // The walk cuts the name at each ancestor, as the logged names show, and has to put every
      // slash back on success.
      CHILD_CHECK(file == c.name);
      return 0;
    });
    EXPECT_EQ(outcome.notes, "") << c.name;
    EXPECT_EQ(outcome.out, c.calls) << c.name;
  }
  for (char const *made : {"a/b", "p/q", "s", "m", "h", "k"}) {
    EXPECT_TRUE(is_directory(scratch_ / made)) << made;
  }
  // Only ancestors are made; the last component is left to the caller, even when a slash follows
  // it.
  EXPECT_FALSE(is_directory(scratch_ / "a/b/c"));
  EXPECT_FALSE(is_directory(scratch_ / "s/t"));
}

TEST_F(MkancesdirsTest, AbsoluteNameStartsWithTheRootAsPartOfItsFirstAncestor) {
  ChildResult outcome = run_in_child([&] {
    struct savewd wd;
    savewd_init(&wd);
    std::string file = scratch_ / "x/y";
    ptrdiff_t offset = mkancesdirs(file.data(), &wd, log_and_make, nullptr);
    CHILD_CHECK(offset == static_cast<ptrdiff_t>(file.size()) - 1);
    return 0;
  });
  EXPECT_EQ(outcome.notes, "");
  // Takes the scratch path apart into its first component with the leading slash and the rest,
  // which must be a single component for the expected log to hold. For "/tmp/abc" the calls are
  // "/tmp|/tmp", "/tmp/abc|abc" and "/tmp/abc/x|x". The first two fail in mkdir because the
  // directories exist, and the walk goes on by entering them.
  std::string top = scratch_.path().substr(0, scratch_.path().find('/', 1));  // "/tmp"
  std::string rest = scratch_.path().substr(top.size() + 1);
  EXPECT_EQ(outcome.out, top + "|" + top + "\n" + scratch_.path() + "|" + rest + "\n" +
                             scratch_.path() + "/x|x\n");
  EXPECT_TRUE(is_directory(scratch_ / "x"));
}

// Creating fails with the permission error; entering then fails with ENOENT,
// which would hide the reason.
int refuse(char const *, char const *, void *) {
  errno = EACCES;
  return -1;
}

// Makes "a" and, as if someone raced us, a symbolic link "a/l" beside it.
int make_then_plant_link(char const *, char const *component, void *) {
  // The link's target ".." is taken from inside "a", so following it would lead back to the start
  // directory and the walk would appear to succeed.
  if (strcmp(component, "a") == 0) {
    if (mkdir("a", 0755) != 0)
      return -1;
    if (symlink("..", "a/l") != 0)
      return -1;
    return 0;
  }
  // Any later component is reported as already existing, so the walk has to find out by itself
  // what "l" is.
  errno = EEXIST;
  return -1;
}

// A failed walk returns -1 with the error of the ancestor it stopped at and
// leaves the name cut after that ancestor.
TEST_F(MkancesdirsTest, FailedWalkKeepsTheRightErrorAndLeavesTheNameCut) {
  struct Case {
    char const *what;
    char const *plain_file;  // a regular file made first, or nullptr
    char const *name;
    int (*make_dir)(char const *, char const *, void *);
    int error;
    // The name up to and including the ancestor that failed.
    char const *cut;
  } const cases[] = {
      {"the creating error is reported", nullptr, "gone/deeper/leaf", refuse, EACCES, "gone"},
      {"an entering error other than missing is kept", "plain", "plain/leaf", refuse, ENOTDIR,
       "plain"},
      // The link is not taken as a directory.
      {"below a made ancestor symbolic links are not followed", nullptr, "a/l/x",
       make_then_plant_link, ENOTDIR, "a/l"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult outcome = run_in_child([&] {
      CHILD_CHECK(chdir(scratch_.path().c_str()) == 0);
      if (c.plain_file) {
        FILE *f = fopen(c.plain_file, "w");
        CHILD_CHECK(f != nullptr);
        fclose(f);
      }
      struct savewd wd;
      savewd_init(&wd);
      std::string file = c.name;
      errno = 0;
      CHILD_CHECK(mkancesdirs(file.data(), &wd, c.make_dir, nullptr) == -1);
      CHILD_CHECK(errno == c.error);
      // Compares up to the first null byte, which the walk has put in place of a slash. The
      // std::string keeps its old length, so == would not match.
      CHILD_CHECK(strcmp(file.c_str(), c.cut) == 0);
      return 0;
    });
    EXPECT_EQ(outcome.notes, "");
  }
}

// Here the callback's mkdir fails because the link is already there, so the walk follows it,
// unlike below a directory it has just made.
TEST_F(MkancesdirsTest, ExistingAncestorsAreFollowedWhenNothingWasMade) {
  ChildResult outcome = run_in_child([&] {
    CHILD_CHECK(chdir(scratch_.path().c_str()) == 0);
    CHILD_CHECK(mkdir("real", 0755) == 0);
    CHILD_CHECK(symlink("real", "l") == 0);
    struct savewd wd;
    savewd_init(&wd);
    char file[] = "l/x";
    CHILD_CHECK(mkancesdirs(file, &wd, log_and_make, nullptr) == 2);
    // The walk leaves the working directory at the last ancestor, so the remainder of the name is
    // used relative to it and x ends up in real.
    CHILD_CHECK(mkdir(file + 2, 0755) == 0);
    return 0;
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_TRUE(is_directory(scratch_ / "real/x"));
}

// Makes each component unreadable; returns RESULT as the callback's verdict.
template <int result>
int make_unreadable(char const *, char const *component, void *) {
  // Mode 0311 lets the owner write and search but not read. It has no effect on root, which is why
  // the test below first becomes an ordinary user.
  if (mkdir(component, 0311) != 0)
    return -1;
  return result;
}

TEST_F(MkancesdirsTest, CallbackVerdictDecidesWhetherAnUnreadableAncestorIsAnError) {
  ChildResult outcome = run_in_child([&] {
    CHILD_CHECK(chdir(scratch_.path().c_str()) == 0);
    CHILD_CHECK(make_dir_and_become_its_owner("w", 0755));
    CHILD_CHECK(chdir("w") == 0);
    struct savewd wd;
    savewd_init(&wd);

    // "Created and readable" but it is not: entering requires reading.
    char strict[] = "s/leaf";
    errno = 0;
    CHILD_CHECK(mkancesdirs(strict, &wd, make_unreadable<0>, nullptr) == -1);
    CHILD_CHECK(errno == EACCES);
    CHILD_CHECK(strcmp(strict, "s") == 0);

    // "Created, maybe unreadable": searching is enough.
    char lenient[] = "u/v/leaf";
    // The same savewd serves again after the failed walk. The result 4 is the position of "leaf"
    // in "u/v/leaf".
    CHILD_CHECK(mkancesdirs(lenient, &wd, make_unreadable<1>, nullptr) == 4);
    CHILD_CHECK(strcmp(lenient, "u/v/leaf") == 0);
    CHILD_CHECK(savewd_restore(&wd, 0) == 0);
    savewd_finish(&wd);
    return 0;
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.status, 0);
}

// With mode 0111 the start directory can be entered but not opened for reading, so no descriptor
// can be kept to return by. The walk then goes on in a child and the caller stays where it was.
TEST_F(MkancesdirsTest, ForkingModeHandsTheWalkToAChild) {
  std::string start = scratch_ / "start";
  ASSERT_EQ(mkdir(start.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((start + "/w").c_str(), 0755), 0);
  ASSERT_TRUE(give_to_unprivileged(start + "/w"));
  // Done last, since without write permission an ordinary user could no longer make "w" in it.
  ASSERT_EQ(chmod(start.c_str(), 0111), 0);
  ChildResult outcome = run_in_child([&] {
    // Taken before the walk, to tell afterwards which of the two processes is running.
    pid_t top = getpid();
    CHILD_CHECK(become_unprivileged());
    CHILD_CHECK(chdir(start.c_str()) == 0);
    struct savewd wd;
    savewd_init(&wd);
    char file[] = "w/a/b";
    // Returns twice: in the new child with the offset 4, and in the original process with -2,
    // which means that the work is being done elsewhere. Both find the name whole again.
    ptrdiff_t offset = mkancesdirs(file, &wd, log_and_make, nullptr);
    printf("%s %td %s\n", getpid() == top ? "top" : "child", offset, file);
    int status = savewd_restore(&wd, 0);  // ends the child
    printf("top restored %d\n", status);
    savewd_finish(&wd);
    return 0;
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            "w|w\n"
            "w/a|a\n"
            "child 4 w/a/b\n"
            "top -2 w/a/b\n"
            "top restored 0\n");
  // Gives back the read and write permission that an ordinary owner needs to empty the directory.
  chmod(start.c_str(), 0755);
  EXPECT_TRUE(is_directory(start + "/w/a"));
}

}  // namespace
