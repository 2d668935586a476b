// Directories made by -d, -D and -D -t are flushed and recorded once each, by
// the process that made them: also when a child process does the directory
// work because the starting directory cannot be read, and for paths longer
// than the system's limit on a whole name. -D with -t makes the target
// directory itself.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "safety.h"

namespace {

class DirectoryRecords : public SafetyTest {
 protected:
  // The lines of the metalog REL whose path ends in "/" NAME or is "./" NAME.
  size_t lines_for(std::string const &rel, std::string const &name) const {
    std::istringstream text(read_file(rel));
    size_t count = 0;
    for (std::string line; std::getline(text, line);) {
      std::string const path = line.substr(0, line.find(' '));
      if (path == "./" + name ||
          (path.size() > name.size() &&
           path.compare(path.size() - name.size() - 1, std::string::npos, "/" + name) == 0))
        count++;
    }
    return count;
  }
};

TEST_F(DirectoryRecords, ChildDoingTheWorkRecordsEachDirectoryOnce) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to run as another user";
  make_dir("start");
  write_owned("start/src", "data", 0644, kUnprivilegedId, kUnprivilegedId);
  write_owned("ml", "", 0644, kUnprivilegedId, kUnprivilegedId);
  ASSERT_TRUE(give_to_unprivileged(path("start")));
  struct Case {
    char const *name;
    std::vector<std::string> args;
    std::vector<std::string> dirs;  // each recorded once
  } const cases[] = {
      {"-d", {"--metalog=../ml", "-d", "x/y/z", "c"}, {"x", "x/y", "x/y/z", "c"}},
      {"-d --sync", {"--sync", "--metalog=../ml", "-d", "x/y/z", "c"}, {"x", "x/y", "x/y/z", "c"}},
      {"-D --sync", {"--sync", "--metalog=../ml", "-D", "src", "x/y/f"}, {"x", "x/y", "x/y/f"}},
  };
  // The race was one of timing: every run must come out right.
  for (int round = 0; round < 5; round++) {
    for (auto const &c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      ASSERT_EQ(chmod(path("start").c_str(), 0755), 0);
      for (char const *name : {"x", "c"})
        ASSERT_TRUE(remove_tree(path(std::string("start/") + name)));
      write_owned("ml", "", 0644, kUnprivilegedId, kUnprivilegedId);
      // Its owner may write and search it, not read it: no saved directory.
      ASSERT_EQ(chmod(path("start").c_str(), 0311), 0);
      RunResult r = run(c.args, as_nobody(path("start")));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
      for (auto const &dir : c.dirs)
        EXPECT_EQ(lines_for("ml", dir), 1u) << dir << " in:\n" << read_file("ml");
    }
  }
  ASSERT_EQ(chmod(path("start").c_str(), 0755), 0);
  expect_file("start/x/y/f", "data", 0755, kUnprivilegedId, kUnprivilegedId, "placed file");
}

TEST_F(DirectoryRecords, PathLongerThanTheLimitIsRecordedAndFlushed) {
  std::string deep;
  size_t components = 0;
  while (deep.size() <= PATH_MAX + 100) {
    deep += "dddddddddddddddddddddddddddddddddddddddddddddddd/";
    components++;
  }
  deep += "last";
  components++;
  RunResult r = run({"-d", "--sync", "--metalog=ml", deep});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, 300), "");
  std::istringstream text(read_file("ml"));
  size_t lines = 0;
  for (std::string line; std::getline(text, line);)
    lines += line.find(" type=dir ") != std::string::npos ? 1 : 0;
  EXPECT_EQ(lines, components);
}

TEST_F(DirectoryRecords, DashDWithTargetDirectoryMakesIt) {
  write_file("README", "read me\n", 0644);
  write_file("COPYING", "terms\n", 0644);
  RunOptions o = running_as_root() ? as_nobody() : RunOptions{};
  if (running_as_root()) {
    ASSERT_TRUE(give_to_unprivileged(dir_));
  }
  struct Case {
    char const *name;
    std::vector<std::string> args;
  } const cases[] = {
      {"-D first", {"-v", "--metalog=ml", "-Dm600", "README", "COPYING", "-t", "new/doc/"}},
      {"-t first",
       {"-v", "--metalog=ml", "-t", "new/doc/", "-m", "600", "-D", "README", "COPYING"}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(remove_tree(path("new")) && remove_tree(path("ml")));
    RunResult r = run(c.args, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "tarvel: creating directory 'new'\n"
              "tarvel: creating directory 'new/doc'\n"
              "'README' -> 'new/doc/README'\n"
              "'COPYING' -> 'new/doc/COPYING'\n");
    for (char const *dir : {"new", "new/doc"}) {
      FileState made = state_of(dir);
      EXPECT_EQ(made.type, static_cast<mode_t>(S_IFDIR)) << dir;
      EXPECT_EQ(made.mode, 0755u) << dir << ": -m is for the files";
      EXPECT_EQ(made.uid, running_as_root() ? kUnprivilegedId : getuid()) << dir;
    }
    uid_t const uid = running_as_root() ? kUnprivilegedId : getuid();
    gid_t const gid = running_as_root() ? kUnprivilegedId : getgid();
    expect_file("new/doc/README", "read me\n", 0600, uid, gid, c.name);
    expect_file("new/doc/COPYING", "terms\n", 0600, uid, gid, c.name);
    for (char const *name : {"new", "new/doc", "new/doc/README", "new/doc/COPYING"})
      EXPECT_EQ(lines_for("ml", name), 1u) << name << " in:\n" << read_file("ml");
  }

  // Without -D a missing target directory is an error, and nothing is made.
  ASSERT_TRUE(remove_tree(path("new")));
  RunResult r = run({"-m", "644", "README", "-t", "new/doc"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarvel: failed to access 'new/doc': No such file or directory\n");
  EXPECT_FALSE(exists("new"));
}

}  // namespace
