#include "savewd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "child.h"
#include "identity.h"
#include "mkdir-p.h"
#include "progname.h"
#include "quotearg.h"
#include "scratch.h"

namespace {

class SavewdTest : public ScratchFixture {
 protected:
  void SetUp() override {
    set_program_name("tarvel");
    ScratchFixture::SetUp();
  }
  // Make START, with a subdirectory "w" and a regular file "w/f" that the
  // unprivileged identity may change, then deny reading START: a process
  // there can search it but not open it, so savewd has to fork.
  void make_unreadable_start() {
    std::string start = scratch_ / "start";
    ASSERT_EQ(mkdir(start.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((start + "/w").c_str(), 0755), 0);
    ASSERT_TRUE(give_to_unprivileged(start + "/w"));
    FILE *f = fopen((start + "/w/f").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_EQ(chmod(start.c_str(), 0111), 0);
  }
};

// The working directory relative to the scratch directory ("." for itself).
std::string cwd_below(std::string const &top) {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf))
    return "?";
  std::string cwd = buf;
  if (cwd == top)
    return ".";
  if (cwd.compare(0, top.size() + 1, top + "/") == 0)
    return cwd.substr(top.size() + 1);
  return cwd;
}

// Operands for savewd_process_files, in storage it may write to; a leading
// '/' stands for the directory TOP.
struct Operands {
  Operands(std::vector<std::string> const &files, std::string const &top) {
    for (std::string const &file : files)
      names.push_back(file[0] == '/' ? top + file : file);
    for (std::string &name : names)
      pointers.push_back(name.data());
  }
  Operands(Operands const &) = delete;
  Operands &operator=(Operands const &) = delete;

  int count() const { return static_cast<int>(pointers.size()); }
  char **files() { return pointers.data(); }

  std::vector<std::string> names;
  std::vector<char *> pointers;
};

struct StateLog {
  std::string top;
  std::string lines;
};

// Note each operand's record state and working directory; enter relative
// operands (made first) so that a restore is needed afterwards.
int log_and_enter(char *file, struct savewd *wd, void *options) {
  auto *log = static_cast<StateLog *>(options);
  std::string name = file[0] == '/' ? "ABS" : file;
  log->lines += name + " state=" + std::to_string(wd->state) + " cwd=" + cwd_below(log->top);
  if (file[0] != '/') {
    mkdir(file, 0755);
    int r = savewd_chdir(wd, file, 0, nullptr);
    log->lines += " chdir=" + std::to_string(r) + " after=" + std::to_string(wd->state);
  }
  log->lines += "\n";
  return 0;
}

TEST_F(SavewdTest, SavesAndRestoresOnlyWhereARelativeOperandNeedsIt) {
  struct Case {
    char const *what;
    std::vector<std::string> files;  // a leading '/' stands for the scratch directory
    char const *log;
  } const cases[] = {
      {"all absolute operands are never saved and run final",
       {"/a", "/b"},
       "ABS state=5 cwd=.\nABS state=5 cwd=.\n"},
      {"one relative operand runs final without saving",
       {"r"},
       "r state=5 cwd=. chdir=0 after=5\n"},
      // The absolute operand runs wherever the first one left us; the third runs
      // back in the starting directory, without any further saving.
      {"restores only before a relative operand",
       {"r1", "/abs", "r2"},
       "r1 state=0 cwd=. chdir=0 after=2\n"
       "ABS state=2 cwd=r1\n"
       "r2 state=5 cwd=. chdir=0 after=5\n"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Operands operands(c.files, scratch_.path());
    ChildResult outcome = run_in_child([&] {
      StateLog log{scratch_.path(), ""};
      CHILD_CHECK(chdir(scratch_.path().c_str()) == 0);
      int status = savewd_process_files(operands.count(), operands.files(), log_and_enter, &log);
      fputs(log.lines.c_str(), stdout);
      return status;
    });
    EXPECT_EQ(outcome.notes, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.log);
  }
}

TEST_F(SavewdTest, ActionStatusesCombineToTheLargest) {
  ChildResult outcome = run_in_child([&] {
    char a[] = "/a", b[] = "/b", c[] = "/c";
    char *files[] = {a, b, c};
    return savewd_process_files(
        3, files, [](char *file, struct savewd *, void *) { return file[1] == 'b' ? 1 : 0; },
        nullptr);
  });
  EXPECT_EQ(outcome.status, 1);
}

TEST_F(SavewdTest, ChdirOptionsOpenSkipAndRefuseLinks) {
  ChildResult outcome = run_in_child([&] {
    CHILD_CHECK(chdir(scratch_.path().c_str()) == 0);
    CHILD_CHECK(mkdir("d", 0755) == 0);
    CHILD_CHECK(symlink("d", "link") == 0);
    struct stat d_st;
    CHILD_CHECK(stat("d", &d_st) == 0);

    struct savewd wd;
    savewd_init(&wd);
    CHILD_CHECK(savewd_errno(&wd) == 0);

    // Only the descriptor is wanted: nothing is saved, nothing entered.
    int open_result[2] = {-7, -7};
    CHILD_CHECK(savewd_chdir(&wd, "d", SAVEWD_CHDIR_SKIP_CHDIR, open_result) == 0);
    CHILD_CHECK(open_result[0] >= 3 && open_result[1] == 0);
    CHILD_CHECK(wd.state == savewd::INITIAL_STATE);
    CHILD_CHECK(cwd_below(scratch_.path()) == ".");
    close(open_result[0]);

    // A symbolic link is refused as the final component (as no directory).
    errno = 0;
    CHILD_CHECK(savewd_chdir(&wd, "link", SAVEWD_CHDIR_NOFOLLOW, nullptr) == -1);
    CHILD_CHECK(errno == ENOTDIR);
    CHILD_CHECK(wd.state == savewd::INITIAL_STATE);

    // Entering saves first, above the standard descriptors.
    CHILD_CHECK(savewd_chdir(&wd, "link", 0, nullptr) == 0);
    CHILD_CHECK(wd.state == savewd::FD_POST_CHDIR_STATE && wd.val.fd >= 3);
    struct stat here;
    CHILD_CHECK(stat(".", &here) == 0 && here.st_ino == d_st.st_ino);

    CHILD_CHECK(savewd_restore(&wd, 0) == 0);
    CHILD_CHECK(wd.state == savewd::FD_STATE);
    CHILD_CHECK(cwd_below(scratch_.path()) == ".");
    CHILD_CHECK(savewd_restore(&wd, 0) == 0);

    savewd_finish(&wd);
    CHILD_CHECK(wd.state == savewd::FINAL_STATE);
    CHILD_CHECK(savewd_chdir(&wd, "d", 0, nullptr) == 0);
    CHILD_CHECK(wd.state == savewd::FINAL_STATE);
    return 0;
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
}

TEST_F(SavewdTest, SavedDescriptorStaysAboveStandardStreams) {
  ChildResult outcome = run_in_child([&] {
    CHILD_CHECK(chdir(scratch_.path().c_str()) == 0);
    CHILD_CHECK(mkdir("d", 0755) == 0);
    close(STDIN_FILENO);
    struct savewd wd;
    savewd_init(&wd);
    CHILD_CHECK(savewd_chdir(&wd, "d", 0, nullptr) == 0);
    CHILD_CHECK(wd.state == savewd::FD_POST_CHDIR_STATE && wd.val.fd >= 3);
    CHILD_CHECK(fcntl(STDIN_FILENO, F_GETFD) == -1 && errno == EBADF);
    savewd_finish(&wd);
    return 0;
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(SavewdTest, UnreadableDirectoryIsEnteredOnlyWhenReadabilityIsNotRequired) {
  ChildResult outcome = run_in_child([&] {
    CHILD_CHECK(chdir(scratch_.path().c_str()) == 0);
    CHILD_CHECK(make_dir_and_become_its_owner("u", 0311));
    struct savewd wd;
    savewd_init(&wd);

    int open_result[2];
    errno = 0;
    CHILD_CHECK(savewd_chdir(&wd, "u", SAVEWD_CHDIR_READABLE, open_result) == -1);
    CHILD_CHECK(errno == EACCES && open_result[0] == -1 && open_result[1] == EACCES);
    CHILD_CHECK(cwd_below(scratch_.path()) == ".");

    // Without following links, the searchable directory is still entered.
    CHILD_CHECK(savewd_chdir(&wd, "u", SAVEWD_CHDIR_NOFOLLOW, open_result) == 0);
    CHILD_CHECK(open_result[0] == -1 && open_result[1] == EACCES);
    CHILD_CHECK(cwd_below(scratch_.path()) == "u");
    CHILD_CHECK(savewd_restore(&wd, 0) == 0);
    CHILD_CHECK(cwd_below(scratch_.path()) == ".");
    savewd_finish(&wd);
    return 0;
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(SavewdTest, ErrorStateFailsEveryRestoreWithTheSavedError) {
  struct savewd wd;
  wd.state = savewd::ERROR_STATE;
  wd.val.errnum = EIO;
  EXPECT_EQ(savewd_errno(&wd), EIO);
  for (int i = 0; i < 2; i++) {
    errno = 0;
    EXPECT_EQ(savewd_restore(&wd, 0), -1);
    EXPECT_EQ(errno, EIO);
  }
  savewd_finish(&wd);
  EXPECT_EQ(wd.state, savewd::FINAL_STATE);
  EXPECT_EQ(savewd_errno(&wd), 0);
}

// The test child's own process id, to tell it apart from its working children.
pid_t top_pid = 0;

// Whether announcements say which process made them: "top" or "child".
bool tag_process = false;

void announce_to_stdout(char const *dir, void *) {
  if (tag_process)
    printf("%s: ", getpid() == top_pid ? "top" : "child");
  printf("%s: creating directory %s\n", program_name, quote(dir));
}

int make_and_announce(char const *dir, char const *component, void *options) {
  int r = mkdir(component, 0755);
  if (r == 0)
    announce_to_stdout(dir, options);
  return r;
}

int make_dir_action(char *dir, struct savewd *wd, void *options) {
  return make_dir_parents(dir, wd, make_and_announce, options, 0755, announce_to_stdout, 07777,
                          static_cast<uid_t>(-1), static_cast<gid_t>(-1), false)
             ? 0
             : 1;
}

TEST_F(SavewdTest, LostStartingDirectoryRefusesTheRemainingRelativeOperands) {
  ChildResult outcome = run_in_child([&] {
    CHILD_CHECK(chdir(scratch_.path().c_str()) == 0);
    CHILD_CHECK(make_dir_and_become_its_owner("start", 0755));
    CHILD_CHECK(chdir("start") == 0);
    char a[] = "a/b", x[] = "x";
    char *files[] = {a, x};
    // The first operand takes away search permission on the starting
    // directory once it has left it, so the way back fails.
    return savewd_process_files(
        2, files,
        [](char *file, struct savewd *wd, void *options) {
          int status = make_dir_action(file, wd, options);
          if (file[0] == 'a')
            chmod("..", 0600);
          return status;
        },
        nullptr);
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "tarvel: cannot create directory 'x': Permission denied\n");
  chmod((scratch_ / "start").c_str(), 0755);
  EXPECT_TRUE(is_directory(scratch_ / "start/a/b"));
  // Neither where the first operand left us nor anywhere else.
  EXPECT_FALSE(is_directory(scratch_ / "start/a/b/x"));
  EXPECT_FALSE(is_directory(scratch_ / "start/a/x"));
  EXPECT_FALSE(is_directory(scratch_ / "start/x"));
}

// The forking mode: the test child becomes unprivileged in a starting
// directory it may search but not read.
class SavewdForkingTest : public SavewdTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SavewdTest::SetUp());
    make_unreadable_start();
  }
  // Runs in the test child: drop privileges and go to the starting directory.
  bool enter_start() {
    top_pid = getpid();
    if (!become_unprivileged())
      return false;
    if (chdir((scratch_ / "start").c_str()) != 0)
      return false;
    int fd = open(".", O_RDONLY);
    if (fd >= 0) {
      close(fd);  // still readable: the mode of the test cannot be reached
      return false;
    }
    return true;
  }
};

TEST_F(SavewdForkingTest, RelativeOperandsButTheLastRunInChildrenAndTheirOutputComesInOrder) {
  struct Case {
    char const *what;
    std::vector<std::string> files;  // a leading '/' stands for the scratch directory
    bool tag_process;                // announcements say which process made them
    bool text_around;  // "before" is buffered before the first child exists, "after" follows
    int status;
    std::string out;
    std::string err;
    std::vector<char const *> made;
  } const cases[] = {
      {"each relative operand but the last is handled in a child",
       {"w/a/b", "w/f/x", "w/c", "w/d"},
       true,
       false,
       1,
       "child: tarvel: creating directory 'w/a'\n"
       "child: tarvel: creating directory 'w/a/b'\n"
       "child: tarvel: creating directory 'w/c'\n"
       "top: tarvel: creating directory 'w/d'\n",
       "tarvel: cannot create directory 'w/f': Not a directory\n",
       {"w/a/b", "w/c", "w/d"}},
      {"announcements appear once and in order through a pipe",
       {"w/a/b", "w/c", "/start/w/abs", "w/d"},
       false,
       true,
       0,
       "before\n"
       "tarvel: creating directory 'w/a'\n"
       "tarvel: creating directory 'w/a/b'\n"
       "tarvel: creating directory 'w/c'\n"
       "tarvel: creating directory '" +
           scratch_.path() +
           "/start/w/abs'\n"
           "tarvel: creating directory 'w/d'\n"
           "after\n",
       "",
       {}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Operands operands(c.files, scratch_.path());
    ChildResult outcome = run_in_child([&] {
      CHILD_CHECK(enter_start());
      tag_process = c.tag_process;
      if (c.text_around)
        printf("before\n");
      int status =
          savewd_process_files(operands.count(), operands.files(), make_dir_action, nullptr);
      if (c.text_around)
        printf("after\n");
      return status;
    });
    EXPECT_EQ(outcome.notes, "");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    for (char const *made : c.made) {
      EXPECT_TRUE(is_directory(scratch_ / "start/" + made)) << made;
    }
    // The next row starts from the tree the fixture made.
    for (char const *made : {"w/a", "w/c", "w/d", "w/abs"})
      remove_tree(scratch_ / "start/" + made);
  }
}

TEST_F(SavewdForkingTest, ChildEndedBySignalEndsTheParentBySameSignal) {
  ChildResult outcome = run_in_child([&] {
    CHILD_CHECK(enter_start());
    char a[] = "w", b[] = "w/b";
    char *files[] = {a, b};
    savewd_process_files(
        2, files,
        [](char *file, struct savewd *wd, void *) {
          printf("act %s\n", file);
          if (file[1] == '\0' && savewd_chdir(wd, file, 0, nullptr) == 0) {
            raise(SIGUSR1);  // the working child dies
          }
          return 0;
        },
        nullptr);
    printf("survived\n");
    return 0;
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.signal, SIGUSR1);
  EXPECT_EQ(outcome.out, "act w\n");
}

TEST_F(SavewdForkingTest, ChildExitStatusIsCollectedAndChildMarkedGone) {
  ChildResult outcome = run_in_child([&] {
    CHILD_CHECK(enter_start());
    struct savewd wd;
    savewd_init(&wd);
    int r = savewd_chdir(&wd, "w", 0, nullptr);
    if (r == 0) {
      // The working child: it is inside "w" and ends with the given status.
      if (wd.state != savewd::FORKING_STATE || wd.val.child != 0)
        _exit(98);
      savewd_restore(&wd, 7);
      _exit(97);  // not reached
    }
    CHILD_CHECK(r == -2);
    CHILD_CHECK(savewd_delegating(&wd));
    CHILD_CHECK(savewd_restore(&wd, 0) == 7);
    CHILD_CHECK(wd.state == savewd::FORKING_STATE && wd.val.child == -1);
    CHILD_CHECK(!savewd_delegating(&wd));
    CHILD_CHECK(savewd_restore(&wd, 0) == 0);
    savewd_finish(&wd);
    CHILD_CHECK(wd.state == savewd::FINAL_STATE);
    return 0;
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(SavewdForkingTest, LostChildIsAFailureAndLaterRelativeOperandsAreRefused) {
  ChildResult outcome = run_in_child([&] {
    CHILD_CHECK(enter_start());
    // Children are reaped behind our back: the wait finds none.
    signal(SIGCHLD, SIG_IGN);
    char a[] = "w/a", b[] = "w/b", c[] = "w/c";
    char *files[] = {a, b, c};
    return savewd_process_files(3, files, make_dir_action, nullptr);
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "tarvel: creating directory 'w/a'\n");
  EXPECT_EQ(outcome.err,
            "tarvel: cannot create directory 'w/b': No child processes\n"
            "tarvel: cannot create directory 'w/c': No child processes\n");
}

TEST_F(SavewdForkingTest, LostWriteInAChildIsReportedAndFails) {
  ChildResult outcome = run_in_child([&] {
    CHILD_CHECK(enter_start());
    int full = open("/dev/full", O_WRONLY);
    CHILD_CHECK(full >= 0);
    CHILD_CHECK(dup2(full, STDOUT_FILENO) == STDOUT_FILENO);
    close(full);
    char a[] = "w/a", b[] = "w/b";
    char *files[] = {a, b};
    int status = savewd_process_files(2, files, make_dir_action, nullptr);
    fflush(stdout);
    clearerr(stdout);
    return status;
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n') + 1),
            "tarvel: write error: No space left on device\n");
  EXPECT_TRUE(is_directory(scratch_ / "start/w/a"));
}

TEST_F(SavewdForkingTest, FinishingWithARunningChildIsAnAssertionStop) {
  ChildResult outcome = run_in_child([&] {
    CHILD_CHECK(enter_start());
    struct savewd wd;
    savewd_init(&wd);
    if (savewd_chdir(&wd, "w", 0, nullptr) == 0)
      savewd_restore(&wd, 0);
    savewd_finish(&wd);
    return 0;
  });
  EXPECT_EQ(outcome.notes, "");
  EXPECT_EQ(outcome.signal, SIGABRT);
  EXPECT_NE(outcome.err.find("savewd.cpp:"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(": savewd_finish: Assertion `wd->val.child < 0' failed.\n"),
            std::string::npos)
      << outcome.err;
}

}  // namespace
