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
Fail failing;

int failing_renameat2(int olddirfd, char const *oldpath, int newdirfd, char const *newpath,
                      unsigned int flags) {
  if (flags & RENAME_EXCHANGE) {
    errno = failing == Fail::exchange ? EIO : EINVAL;
    return -1;
  }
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
  std::sort(names.begin(), names.end());
  return names;
}

class Publish : public ScratchFixture {
 protected:
  static void SetUpTestSuite() {
    set_program_name("tarvel");
    hash_init();
  }
  static void TearDownTestSuite() { forget_all(); }
  void TearDown() override { rename_noreplace_calls = {::renameat2}; }

  // Copy "src" to "dst" with X as the front end would, publish it, and
  // return the child's result (status 0 when both steps succeeded).
  ChildResult place(cp_options const &x) const {
    std::string dir = dir_;
    return run_in_child([&] {
      if (chdir(dir.c_str()) != 0)
        return 100;
      pinned_name dst;
      pin_name(&dst, "dst");
      placed_copy copy;
      bool ok = copy_placed("src", &dst, &x, &copy);
      ok = ok && name_pending_copy(&dst, &copy);
      if (0 <= copy.desc)
        close(copy.desc);
      ok = ok ? publish_copy(&dst, &copy, &x) : (discard_copy(&copy), false);
      unpin_name(&dst);
      return ok ? 0 : 1;
    });
  }

  // Make "dst" a link as --link does, with X's symbolic_link or hard_link
  // (a symbolic link holds "src"), publish it, and return the child's result.
  ChildResult place_link(cp_options const &x) const {
    std::string dir = dir_;
    return run_in_child([&] {
      if (chdir(dir.c_str()) != 0)
        return 100;
      pinned_name dst;
      pin_name(&dst, "dst");
      placed_copy link;
      bool ok = link_placed("src", "src", &dst, &x, &link);
      if (0 <= link.desc)
        close(link.desc);
      ok = ok ? publish_copy(&dst, &link, &x) : (discard_copy(&link), false);
      unpin_name(&dst);
      return ok ? 0 : 1;
    });
  }
};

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
    for (auto const &name : names_in(dir_))
      ASSERT_TRUE(remove_tree(path(name)));
    write_file(path("src"), "new\n");
    write_file(path("dst"), "old\n");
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
    for (auto const &name : names_in(dir_))
      ASSERT_TRUE(remove_tree(path(name)));
    write_file(path("src"), "new\n");
    write_file(path("dst"), "old\n");
    struct stat old_sb;
    ASSERT_EQ(stat(path("dst").c_str(), &old_sb), 0);
    if (backups == simple_backups)
      write_file(path("dst~"), "earlier backup\n");
    failing = Fail::exchange_unsupported_and_rename;
    // The exchange is refused, the rename itself works.
    rename_noreplace_calls.renameat2 = [](int olddirfd, char const *oldpath, int newdirfd,
                                          char const *newpath, unsigned int flags) {
      if (flags & RENAME_EXCHANGE) {
        errno = EINVAL;
        return -1;
      }
      return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
    };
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
    for (auto const &name : names_in(dir_))
      ASSERT_TRUE(remove_tree(path(name)));
    write_file(path("src"), "new\n");
    write_file(path("dst"), "old\n");
    struct stat old_sb;
    ASSERT_EQ(stat(path("dst").c_str(), &old_sb), 0);
    cp_options x = atomic_options(simple_backups);
    x.symbolic_link = c.symbolic;
    x.hard_link = !c.symbolic;
    failing = c.fail;
    if (c.status == 0) {
      // The exchange is refused, the rename itself works.
      rename_noreplace_calls.renameat2 = [](int olddirfd, char const *oldpath, int newdirfd,
                                            char const *newpath, unsigned int flags) {
        if (flags & RENAME_EXCHANGE) {
          errno = EINVAL;
          return -1;
        }
        return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
      };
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

}  // namespace
