// --user-database=DIR: -o and -g names looked up in the target's passwd and
// group files, recorded in the metalog by those names, applied without
// --unprivileged; a file that cannot be read or has a malformed line stops
// the run before anything is placed.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "safety.h"

namespace {

// A target system's databases: a user and a group that no build machine has,
// with ids no build machine gives names to.
std::string const kPasswd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "_tarvel-target:x:4242:4343:target only:/nonexistent:/usr/sbin/nologin\n";
std::string const kGroup = "root:x:0:\n_tarvel-tgroup:x:4343:\n";

class UserDatabase : public SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    make_dir("etc");
    write_file("etc/passwd", kPasswd);
    write_file("etc/group", kGroup);
    make_dir("stage");
    write_file("prog", "the program", 0644);
  }
};

// An unprivileged staging records the target's names, and the file keeps
// the builder's ids.
TEST_F(UserDatabase, UnprivilegedRecordsTheTargetsNames) {
  for (char const *name : {"", "stage", "prog"})
    ASSERT_TRUE(give_to_unprivileged(path(name)));
  RunOptions o = running_as_root() ? as_nobody() : RunOptions{};
  RunResult r =
      run({"--unprivileged", "--metalog=M", "--destdir=stage", "--user-database=etc", "-o",
           "_tarvel-target", "-g", "_tarvel-tgroup", "-m", "640", "prog", "stage/prog"},
          o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expect_file("stage/prog", "the program", 0640, user_id(), group_id(), "placed");
  std::string const log = read_file("M");
  EXPECT_EQ(log.substr(0, log.find(" size=")),
            "./prog type=file uname=_tarvel-target gname=_tarvel-tgroup mode=0640")
      << log;
}

// Without --unprivileged, the ids found in the files are given to the file,
// and the metalog names them as the target does.
TEST_F(UserDatabase, PrivilegedAppliesTheTargetsIds) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  RunResult r = run({"--metalog=M", "--destdir=stage", "--user-database=etc", "-o",
                     "_tarvel-target", "-g", "_tarvel-tgroup", "prog", "stage/prog"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expect_file("stage/prog", "the program", 0755, 4242, 4343, "placed");
  std::string const log = read_file("M");
  EXPECT_EQ(log.substr(0, log.find(" size=")),
            "./prog type=file uname=_tarvel-target gname=_tarvel-tgroup mode=0755")
      << log;
}

// Numbers are still ids; a name the files lack is refused even when the
// build machine knows it, since its id there means nothing on the target.
TEST_F(UserDatabase, NumbersAreIdsAndUnknownNamesAreRefused) {
  struct Case {
    char const *what;
    std::vector<std::string> ids;
    int status;
    std::string err;
    std::string recorded;  // the metalog's owner fields, when placed
  } const cases[] = {
      {"numeric ids", {"-o", "4242", "-g", "4343"}, 0, "", "uid=4242 gid=4343"},
      {"a user only the build machine has",
       {"-o", "daemon"},
       1,
       "tarvel: invalid user 'daemon'\n",
       ""},
      {"a group only the build machine has",
       {"-g", "daemon"},
       1,
       "tarvel: invalid group 'daemon'\n",
       ""},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--unprivileged", "--metalog=M", "--destdir=stage",
                                     "--user-database=etc"};
    args.insert(args.end(), c.ids.begin(), c.ids.end());
    args.insert(args.end(), {"prog", "stage/prog"});
    RunResult r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(exists("stage/prog"), c.status == 0);
    if (c.status == 0) {
      std::string const log = read_file("M");
      EXPECT_NE(log.find(" " + c.recorded + " mode=0755 "), std::string::npos) << log;
    } else {
      EXPECT_FALSE(exists("M"));
    }
    unlink(path("stage/prog").c_str());
    unlink(path("M").c_str());
  }
}

// Both files are read at start-up, whatever -o and -g ask for.
TEST_F(UserDatabase, UnreadableOrMalformedFileStopsTheRun) {
  struct Case {
    char const *what;
    char const *file;  // rewritten, or removed when CONTENT is null
    char const *content;
    std::string err;
  } const cases[] = {
      {"passwd line with too few fields", "etc/passwd", "root:x:0:0:root:/root:/bin/sh\nbad:x:1\n",
       "tarvel: 'etc/passwd', line 2: malformed entry\n"},
      {"group id not a number", "etc/group", "root:x:zero:\n",
       "tarvel: 'etc/group', line 1: malformed entry\n"},
      {"group file missing", "etc/group", nullptr,
       "tarvel: error reading 'etc/group': No such file or directory\n"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    write_file("etc/passwd", kPasswd);
    write_file("etc/group", kGroup);
    if (c.content != nullptr)
      write_file(c.file, c.content);
    else
      unlink(path(c.file).c_str());
    RunResult r = run(
        {"--unprivileged", "--metalog=M", "--user-database=etc", "-o", "0", "prog", "stage/prog"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(exists("stage/prog"));
    EXPECT_FALSE(exists("M"));
  }
}

}  // namespace
