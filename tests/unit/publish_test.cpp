// Tests of the publication of --atomic and private copies through the engine,
// with the renames swapped for failing ones: a publication that fails leaves
// only the old destination, no backup link and no hidden file, whether the
// file system exchanges names or the copy is published by a second link and
// a rename. Each call runs in a forked child whose streams are captured.
#include "publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "child.h"
#include "copy.h"
#include "cp-hash.h"
#include "engine_options.h"
#include "flush.h"
#include "pinned-name.h"
#include "progname.h"
#include "rename-noreplace.h"
#include "scratch.h"
#include "whole_file.h"

namespace {

cp_options atomic_options(backup_type backups) {
  cp_options x = front_end_options(backups);
  x.atomic = true;
  return x;
}

// How the fake rename call fails.
enum class Fail { exchange, exchange_unsupported_and_rename };
// Read by failing_renameat2 inside the forked child, which gets the value as it was at the fork,
// so a test must set it before calling place.
Fail failing;

int failing_renameat2(int olddirfd, char const *oldpath, int newdirfd, char const *newpath,
                      unsigned int flags) {
  // Both choices refuse the exchange, but with different meanings: EIO is a real failure that must
  // be reported, while EINVAL says the file system cannot exchange names and sends the publication
  // on to the link and rename.
  if (flags & RENAME_EXCHANGE) {
    errno = failing == Fail::exchange ? EIO : EINVAL;
    return -1;
  }
  // Only a rename without flags fails here. A call with another flag, such as RENAME_NOREPLACE,
  // still reaches the real function, so the failure strikes the step that would replace the
  // destination.
  if (failing == Fail::exchange_unsupported_and_rename && flags == 0) {
    errno = EIO;
    return -1;
  }
  return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

std::vector<std::string> names_in(std::string const &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(d);
  }
  // readdir gives no fixed order; sorting lets the tests compare with a literal list. Names
  // starting with a dot stay in, apart from . and .., so a leftover hidden file is seen.
  std::sort(names.begin(), names.end());
  return names;
}

// In this process: copy SRC to "dst" in DIR with X as the front end would,
// or with AS_LINK make "dst" a link to SRC as --link does, and publish it.
// Returns 0 when both steps succeeded, else 1 (100 when DIR cannot be
// entered).
int place_in(std::string const &dir, char const *src, cp_options const &x, bool as_link = false) {
  if (chdir(dir.c_str()) != 0)
    return 100;
  pinned_name dst;
  pin_name(&dst, "dst");
  placed_copy copy;
  bool ok = as_link ? link_placed(src, src, &dst, &x, &copy) : copy_placed(src, &dst, &x, &copy);
  if (0 <= copy.desc)
    close(copy.desc);
  ok = ok ? publish_copy(&dst, &copy, &x) : (discard_copy(&copy), false);
  unpin_name(&dst);
  return ok ? 0 : 1;
}

// Start a process that runs place_in(DIR, SRC, X) and exits with its result.
pid_t start_place(std::string const &dir, char const *src, cp_options const &x) {
  pid_t pid = fork();
  if (pid == 0) {
    int status = place_in(dir, src, x);
    fflush(stdout);
    fflush(stderr);
    _exit(status);
  }
  return pid;
}

// The exit status of the process PID, or -1 when it did not exit.
int wait_status(pid_t pid) {
  int status;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// A file system that cannot exchange names; everything else works.
int refuse_exchange(int olddirfd, char const *oldpath, int newdirfd, char const *newpath,
                    unsigned int flags) {
  if (flags & RENAME_EXCHANGE) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

class Publish : public ScratchFixture {
 protected:
  static void SetUpTestSuite() {
    set_program_name("tarvel");
    hash_init();
  }
  static void TearDownTestSuite() { forget_all(); }
  void TearDown() override { rename_noreplace_calls = {::renameat2}; }

  // Empty the scratch directory, then write "src" holding "new" and "dst"
  // holding "old" afresh.
  void start_over() {
    for (auto const &name : names_in(dir_))
      ASSERT_TRUE(remove_tree(path(name)));
    write_file(path("src"), "new\n");
    write_file(path("dst"), "old\n");
  }

  // Copy "src" to "dst" with X as the front end would, publish it, and
  // return the child's result (status 0 when both steps succeeded).
  ChildResult place(cp_options const &x) const {
    std::string dir = dir_;
    return run_in_child([&] { return place_in(dir, "src", x); });
  }

  // Make "dst" a link as --link does, with X's symbolic_link or hard_link
  // (a symbolic link holds "src"), publish it, and return the child's result.
  ChildResult place_link(cp_options const &x) const {
    std::string dir = dir_;
    return run_in_child([&] { return place_in(dir, "src", x, true); });
  }
};

// A process started by fork draws hidden names of its own, not the ones its
// parent would draw next: the two could otherwise make the same names in
// different directories, and then meet in the same one.
TEST_F(Publish, ForkedChildDrawsOtherHiddenNamesThanItsParent) {
  for (char const *name : {"a", "b"})
    ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0) << strerror(errno);
  for (char const *name : {"a/one", "a/two", "b/two"})
    write_file(path(name), "x");
  std::string const a = path("a"), b = path("b");
  ChildResult r = run_in_child([&]() -> int {
    int a_fd = open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int b_fd = open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    CHILD_CHECK(0 <= a_fd && 0 <= b_fd);
    char *hidden = nullptr;
    CHILD_CHECK(move_aside(a_fd, "one", &hidden) == 0);
    pid_t pid = fork();
    CHILD_CHECK(0 <= pid);
    if (pid == 0)
      _exit(move_aside(b_fd, "two", &hidden) == 0 ? 0 : 1);
    CHILD_CHECK(move_aside(a_fd, "two", &hidden) == 0);
    int status;
    CHILD_CHECK(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.notes << r.err;
  std::vector<std::string> const parents = names_in(a), childs = names_in(b);
  ASSERT_EQ(parents.size(), 2u);
  ASSERT_EQ(childs.size(), 1u);
  for (auto const &name : parents)
    EXPECT_NE(name, childs[0]) << "the child drew its parent's name";
}

TEST_F(Publish, FailedPublicationLeavesOnlyTheOldFile) {
  struct Case {
    char const *name;
    Fail fail;
    backup_type backups;
    std::string err;
  } const cases[] = {
      {"exchange fails", Fail::exchange, no_backups,
       "tarvel: cannot replace 'dst': Input/output error\n"},
      {"exchange fails, numbered backup", Fail::exchange, numbered_backups,
       "tarvel: cannot replace 'dst': Input/output error\n"},
      {"no exchange, rename fails, numbered backup", Fail::exchange_unsupported_and_rename,
       numbered_backups, "tarvel: cannot replace 'dst': Input/output error\n"},
      {"no exchange, rename fails, simple backup", Fail::exchange_unsupported_and_rename,
       simple_backups, "tarvel: cannot replace 'dst': Input/output error\n"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_over());
    write_file(path("dst~"), "earlier backup\n");
    failing = c.fail;
    rename_noreplace_calls.renameat2 = failing_renameat2;
    ChildResult r = place(atomic_options(c.backups));
    rename_noreplace_calls.renameat2 = ::renameat2;
    EXPECT_EQ(r.status, 1) << r.notes;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(path("dst")), "old\n");
    EXPECT_EQ(read_file(path("dst~")), "earlier backup\n");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"dst", "dst~", "src"}));
  }
}

TEST_F(Publish, WithoutAnExchangeTheBackupIsKeptByALink) {
  for (backup_type backups : {simple_backups, numbered_backups}) {
    SCOPED_TRACE(backups == simple_backups ? "simple" : "numbered");
    ASSERT_NO_FATAL_FAILURE(start_over());
    struct stat old_sb;
    ASSERT_EQ(stat(path("dst").c_str(), &old_sb), 0);
    if (backups == simple_backups)
      write_file(path("dst~"), "earlier backup\n");
    failing = Fail::exchange_unsupported_and_rename;
    // The exchange is refused, the rename itself works.
    rename_noreplace_calls.renameat2 = refuse_exchange;
    ChildResult r = place(atomic_options(backups));
    rename_noreplace_calls.renameat2 = ::renameat2;
    EXPECT_EQ(r.status, 0) << r.err << r.notes;
    EXPECT_EQ(read_file(path("dst")), "new\n");
    std::string const backup = backups == simple_backups ? "dst~" : "dst.~1~";
    struct stat backup_sb;
    ASSERT_EQ(stat(path(backup).c_str(), &backup_sb), 0);
    EXPECT_EQ(backup_sb.st_ino, old_sb.st_ino) << "the backup is not the old file";
    EXPECT_EQ(backup_sb.st_nlink, 1u);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"dst", backup, "src"}));
  }
}

// A link is published by the same steps as an atomic copy: an exchange that
// fails leaves the old file and no hidden link; without an exchange, a second
// link keeps the backup before one rename puts the link in place.
TEST_F(Publish, LinksArePublishedLikeAtomicCopies) {
  struct Case {
    char const *name;
    Fail fail;
    bool symbolic;
    int status;
    std::string err;
  } const cases[] = {
      {"symbolic, exchange fails", Fail::exchange, true, 1,
       "tarvel: cannot replace 'dst': Input/output error\n"},
      {"hard, exchange fails", Fail::exchange, false, 1,
       "tarvel: cannot replace 'dst': Input/output error\n"},
      {"symbolic, no exchange", Fail::exchange_unsupported_and_rename, true, 0, ""},
      {"hard, no exchange", Fail::exchange_unsupported_and_rename, false, 0, ""},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_over());
    struct stat old_sb;
    ASSERT_EQ(stat(path("dst").c_str(), &old_sb), 0);
    cp_options x = atomic_options(simple_backups);
    x.symbolic_link = c.symbolic;
    x.hard_link = !c.symbolic;
    failing = c.fail;
    if (c.status == 0) {
      // The exchange is refused, the rename itself works.
      rename_noreplace_calls.renameat2 = refuse_exchange;
    } else {
      rename_noreplace_calls.renameat2 = failing_renameat2;
    }
    ChildResult r = place_link(x);
    rename_noreplace_calls.renameat2 = ::renameat2;
    EXPECT_EQ(r.status, c.status) << r.notes;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    struct stat dst_sb;
    ASSERT_EQ(lstat(path("dst").c_str(), &dst_sb), 0);
    if (c.status != 0) {
      EXPECT_EQ(dst_sb.st_ino, old_sb.st_ino) << "the old file was replaced";
      EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"dst", "src"}));
      continue;
    }
    struct stat src_sb;
    ASSERT_EQ(stat(path("src").c_str(), &src_sb), 0);
    if (c.symbolic) {
      EXPECT_TRUE(S_ISLNK(dst_sb.st_mode));
    } else {
      EXPECT_EQ(dst_sb.st_ino, src_sb.st_ino) << "dst is no hard link to src";
    }
    struct stat backup_sb;
    ASSERT_EQ(lstat(path("dst~").c_str(), &backup_sb), 0);
    EXPECT_EQ(backup_sb.st_ino, old_sb.st_ino) << "the backup is not the old file";
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"dst", "dst~", "src"}));
  }
}

// Steps of a held publication: the first run, stopped just before its
// replacing rename, says so on one pipe and waits on the other.
int held_ready[2];
int held_go[2];
bool hold_next_replace;

int hold_before_replace(int olddirfd, char const *oldpath, int newdirfd, char const *newpath,
                        unsigned int flags) {
  if (flags == 0 && strcmp(newpath, "dst") == 0 && hold_next_replace) {
    hold_next_replace = false;
    char byte = 'r';
    if (write(held_ready[1], &byte, 1) != 1 || read(held_go[0], &byte, 1) != 1)
      _exit(101);
  }
  return refuse_exchange(olddirfd, oldpath, newdirfd, newpath, flags);
}

// Whether the process PID is blocked in flock, as /proc tells.
bool in_flock(pid_t pid) {
  std::string const calls = read_file("/proc/" + std::to_string(pid) + "/syscall");
  return calls.rfind(std::to_string(SYS_flock) + " ", 0) == 0;
}

TEST_F(Publish, WithoutAnExchangeRunsAtOnceTakeTurns) {
  write_file(path("src"), "first\n");
  write_file(path("src2"), "second\n");
  write_file(path("dst"), "old\n");
  std::string dir = dir_;
  ChildResult r = run_in_child([&] {
    CHILD_CHECK(pipe(held_ready) == 0 && pipe(held_go) == 0);
    rename_noreplace_calls.renameat2 = hold_before_replace;
    cp_options const x = atomic_options(numbered_backups);
    hold_next_replace = true;
    pid_t first = start_place(dir, "src", x);
    char byte;
    CHILD_CHECK(read(held_ready[0], &byte, 1) == 1);
    // The second run looks at the old file while the first one is held,
    // its backup link made, just before its rename.
    hold_next_replace = false;
    pid_t second = start_place(dir, "src2", x);
    int second_status = -1;
    for (int tries = 0; tries < 50000 && second_status < 0; tries++) {
      int status;
      if (waitpid(second, &status, WNOHANG) == second)
        second_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      else if (in_flock(second))
        break;
      usleep(100);
    }
    CHILD_CHECK(write(held_go[1], &byte, 1) == 1);
    int const first_status = wait_status(first);
    if (second_status < 0)
      second_status = wait_status(second);
    printf("first %d, second %d\n", first_status, second_status);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.notes;
  // The second run waits for the first one's lock, then finds the name no
  // longer holds the file it examined.
  EXPECT_EQ(r.out, "first 0, second 1\n") << r.err;
  EXPECT_EQ(r.err, "tarvel: 'dst' was replaced while it was being placed\n");
  EXPECT_EQ(read_file(path("dst")), "first\n");
  EXPECT_EQ(read_file(path("dst.~1~")), "old\n");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"dst", "dst.~1~", "src", "src2"}));
}

TEST_F(Publish, WithoutAnExchangeRunsAtOnceLoseNothing) {
  std::string dir = dir_;
  ChildResult r = run_in_child([&] {
    rename_noreplace_calls.renameat2 = refuse_exchange;
    cp_options const x = atomic_options(numbered_backups);
    for (int round = 0; round < 300; round++) {
      for (auto const &name : names_in(dir))
        CHILD_CHECK(unlink((dir + "/" + name).c_str()) == 0);
      write_file(dir + "/src", "first\n");
      write_file(dir + "/src2", "second\n");
      write_file(dir + "/dst", "old\n");
      pid_t first = start_place(dir, "src", x);
      pid_t second = start_place(dir, "src2", x);
      int const statuses[] = {wait_status(first), wait_status(second)};
      std::vector<std::string> contents;
      for (auto const &name : names_in(dir))
        if (name.rfind("src", 0) != 0)
          contents.push_back(read_file(dir + "/" + name));
      // The old file and every file placed are there: under the name or as
      // a backup.
      for (auto const &[content, status] : {std::pair<char const *, int>{"old\n", 0},
                                            {"first\n", statuses[0]},
                                            {"second\n", statuses[1]}})
        if (status == 0 && std::count(contents.begin(), contents.end(), content) != 1) {
          printf("round %d: %s", round, content);
          return 1;
        }
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.notes;
  EXPECT_EQ(r.out, "");
}

// What the fake calls saw, in order: renames onto "dst" and flushes.
std::vector<std::string> steps;

int recording_renameat2(int olddirfd, char const *oldpath, int newdirfd, char const *newpath,
                        unsigned int flags) {
  int result = failing == Fail::exchange
                   ? ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags)
                   : refuse_exchange(olddirfd, oldpath, newdirfd, newpath, flags);
  if (strcmp(newpath, "dst") == 0)
    steps.push_back(std::string(flags & RENAME_EXCHANGE ? "exchange" : "rename") +
                    (result == 0 ? "" : " refused"));
  return result;
}

int recording_fsync(int fd) {
  // How many names the old file has when the directory is flushed.
  struct stat st;
  bool old_linked = stat("dst", &st) == 0 && read_file("dst") == "old\n";
  steps.push_back("flush" + (old_linked ? " (" + std::to_string(st.st_nlink) + " links)" : ""));
  return ::fsync(fd);
}

TEST_F(Publish, SyncFlushesEachStepThatMustReachTheDiskFirst) {
  struct Case {
    char const *name;
    Fail renames;  // exchange: works as usual; otherwise refused
    backup_type backups;
    bool backup_fails;
    char const *steps;
  } const cases[] = {
      // The backup link is on the disk before the rename replaces the name
      // (it is made before the exchange is tried).
      {"no exchange, simple backup", Fail::exchange_unsupported_and_rename, simple_backups, false,
       "flush (2 links), exchange refused, rename"},
      {"no exchange, numbered backup", Fail::exchange_unsupported_and_rename, numbered_backups,
       false, "flush (2 links), exchange refused, rename"},
      // A failed publication's swap back is flushed.
      {"backup fails after the exchange", Fail::exchange, simple_backups, true,
       "exchange, exchange, flush (1 links)"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_over());
    if (c.backup_fails) {
      ASSERT_EQ(mkdir(path("dst~").c_str(), 0755), 0);
      write_file(path("dst~/keep"), "kept\n");
    }
    failing = c.renames;
    std::string dir = dir_;
    cp_options x = atomic_options(c.backups);
    x.sync = true;
    ChildResult r = run_in_child([&] {
      rename_noreplace_calls.renameat2 = recording_renameat2;
      flush_calls.fsync = recording_fsync;
      int status = place_in(dir, "src", x);
      std::string all;
      for (auto const &step : steps)
        all += (all.empty() ? "" : ", ") + step;
      printf("%s\n", all.c_str());
      return status;
    });
    EXPECT_EQ(r.status, c.backup_fails ? 1 : 0) << r.err << r.notes;
    EXPECT_EQ(r.out, std::string(c.steps) + "\n");
    EXPECT_EQ(read_file(path("dst")), c.backup_fails ? "old\n" : "new\n");
  }
}

}  // namespace
