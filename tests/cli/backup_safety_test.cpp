// Backups never take the place of a file they should not: a backup name cut
// to fit the file system's limit may not land on another file or on the
// destination itself, and an empty suffix, or one with a slash, is no suffix.
#include <unistd.h>

#include <map>

#include "safety.h"

namespace {

class BackupSafety : public SafetyTest {};

TEST_F(BackupSafety, CutBackupNamesNeverReplaceAFile) {
  errno = 0;
  if (pathconf(dir_.c_str(), _PC_NAME_MAX) != 255)
    GTEST_SKIP() << "the scratch file system does not limit names to 255 bytes";
  std::string const a254(254, 'a');
  std::string const b253(253, 'b');
  std::string const c255 = std::string(254, 'c') + "~";
  write_file("src1", "one");
  write_file("src2", "two");
  using Files = std::map<std::string, std::string>;  // name in w -> content
  struct Case {
    char const *name;
    Files before;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string err;
    Files after;              // all of w afterwards
    std::string backup_name;  // on success: where the old destination went
  } const cases[] = {
      {"cut simple name belongs to another file",
       {{a254 + "~", "unrelated"}, {a254 + "b", "old"}},
       {"-b", "../src1", a254 + "b"},
       {},
       1,
       "tarvel: cannot backup '" + a254 + "b': File exists\n",
       {{a254 + "~", "unrelated"}, {a254 + "b", "old"}},
       ""},
      {"cut numbered name is free",
       {{b253, "v0"}},
       {"--backup=numbered", "../src1", b253},
       {},
       0,
       "",
       {{b253, "one"}, {b253 + "~", "v0"}},
       b253 + "~"},
      {"cut numbered name is taken by the last backup",
       {{b253, "one"}, {b253 + "~", "v0"}},
       {"--backup=numbered", "../src2", b253},
       {},
       1,
       "tarvel: cannot backup '" + b253 + "': File exists\n",
       {{b253, "one"}, {b253 + "~", "v0"}},
       ""},
      {"cut name is the destination itself",
       {{c255, "old"}},
       {"--backup=simple", "../src1", c255},
       {},
       1,
       "tarvel: cannot backup '" + c255 + "': File exists\n",
       {{c255, "old"}},
       ""},
      {"empty suffix option",
       {{"dst", "old"}},
       {"-S", "", "../src1", "dst"},
       {},
       1,
       "tarvel: invalid suffix ''\n" + try_help(),
       {{"dst", "old"}},
       ""},
      {"suffix option with a slash",
       {{"f", "old"}, {"notes", "unrelated"}},
       {"-b", "-S", "/notes", "../src1", "f"},
       {},
       1,
       "tarvel: invalid suffix '/notes'\n" + try_help(),
       {{"f", "old"}, {"notes", "unrelated"}},
       ""},
      {"suffix option climbing out",
       {{"f", "old"}, {"notes", "unrelated"}},
       {"-b", "-S", "/../notes", "../src1", "f"},
       {},
       1,
       "tarvel: invalid suffix '/../notes'\n" + try_help(),
       {{"f", "old"}, {"notes", "unrelated"}},
       ""},
      {"suffix variable with a slash is ignored",
       {{"f", "old"}, {"notes", "unrelated"}},
       {"--backup=simple", "../src1", "f"},
       {"SIMPLE_BACKUP_SUFFIX=/notes"},
       0,
       "",
       {{"f", "one"}, {"f~", "old"}, {"notes", "unrelated"}},
       "f~"},
      {"empty suffix variable is ignored",
       {{"dst", "old"}},
       {"--backup=simple", "../src1", "dst"},
       {"SIMPLE_BACKUP_SUFFIX="},
       0,
       "",
       {{"dst", "one"}, {"dst~", "old"}},
       "dst~"},
  };
  // --atomic keeps the same rules for the names it backs up to.
  for (auto const &c : cases)
    for (bool atomic : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (atomic ? ", --atomic" : ""));
      ASSERT_TRUE(remove_tree(path("w")));
      make_dir("w");
      std::map<std::string, FileState> before;
      std::map<std::string, struct timespec> changed;  // change times
      for (auto const &[name, content] : c.before) {
        write_file("w/" + name, content);
        pin("w/" + name);
        before[name] = state_of("w/" + name);
        changed[name] = stat_of("w/" + name).st_ctim;
      }
      RunOptions o;
      o.cwd = path("w");
      o.env = c.env;
      std::vector<std::string> args = c.args;
      if (atomic)
        args.insert(args.begin(), "--atomic");
      RunResult r = run(args, o);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
      std::vector<std::string> expected_names;
      for (auto const &entry : c.after)
        expected_names.push_back(entry.first);
      EXPECT_EQ(names_in("w"), expected_names);
      for (auto const &[name, content] : c.after)
        EXPECT_EQ(read_file("w/" + name), content) << name.substr(0, 8) << "...";
      if (c.status != 0) {
        // Refused before anything is renamed: not even exchanged and back.
        for (auto const &[name, state] : before) {
          expect_unchanged("w/" + name, state, c.name);
          struct timespec const now = stat_of("w/" + name).st_ctim;
          EXPECT_TRUE(now.tv_sec == changed[name].tv_sec && now.tv_nsec == changed[name].tv_nsec)
              << name.substr(0, 8) << "... was renamed";
        }
      } else {
        std::string const &dst = c.args.back();
        EXPECT_EQ(state_of("w/" + c.backup_name).ino, before[dst].ino)
            << "backup is not the old file";
        expect_file("w/" + dst, read_file("src1"), 0755, getuid(), getgid(), c.name);
      }
    }
}

}  // namespace

namespace {

class NumberedBackups : public SafetyTest {};

TEST_F(NumberedBackups, CountFilesThisRunPlaced) {
  make_dir("s1");
  make_dir("s2");
  make_dir("s3");
  make_dir("D");
  write_file("s1/f", "one");
  write_file("s2/f.~5~", "five");
  write_file("s3/f", "three");
  // The second source is itself named like a numbered backup of f: the third
  // copy's backup must count it, though it was not there when D was read,
  // also where a copy takes its name only when it is published.
  for (auto const &options : {std::vector<std::string>{}, std::vector<std::string>{"--atomic"},
                              std::vector<std::string>{"-s", "--strip-program=true"}}) {
    SCOPED_TRACE(options.empty() ? "plain" : options[0]);
    ASSERT_TRUE(remove_tree(path("D")));
    make_dir("D");
    write_file("D/f", "old");
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-v", "--backup=numbered", "s1/f", "s2/f.~5~", "s3/f", "D"});
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "'s1/f' -> 'D/f' (backup: 'D/f.~1~')\n"
              "'s2/f.~5~' -> 'D/f.~5~'\n"
              "'s3/f' -> 'D/f' (backup: 'D/f.~6~')\n");
    EXPECT_EQ(names_in("D"), (std::vector<std::string>{"f", "f.~1~", "f.~5~", "f.~6~"}));
    EXPECT_EQ(read_file("D/f.~1~"), "old");
    EXPECT_EQ(read_file("D/f.~6~"), "one");
    EXPECT_EQ(read_file("D/f"), "three");
  }

  // With existing, the file this run placed makes the next backup numbered.
  ASSERT_TRUE(remove_tree(path("D")));
  make_dir("D");
  write_file("D/g", "old");
  write_file("s2/g.~1~", "placed");
  write_file("s3/g", "new");
  RunResult r = run({"--backup=existing", "s2/g.~1~", "s3/g", "D"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in("D"), (std::vector<std::string>{"g", "g.~1~", "g.~2~"}));
  EXPECT_EQ(read_file("D/g.~2~"), "old");
}

TEST_F(NumberedBackups, UnreadableDirectoryTriesTheNextNumbers) {
  // A directory the caller may write to and search, but not read.
  make_dir("dir");
  write_file("src", "new");
  write_owned("dir/f", "old", 0644, user_id(), group_id());
  write_owned("dir/f.~1~", "first", 0644, user_id(), group_id());
  pin("dir/f.~1~");
  FileState const first = state_of("dir/f.~1~");
  if (running_as_root()) {
    ASSERT_EQ(lchown(path("dir").c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  }
  ASSERT_EQ(chmod(path("dir").c_str(), 0300), 0);
  RunOptions o = running_as_root() ? as_nobody() : RunOptions{};
  RunResult r = run({"--backup=numbered", path("src"), path("dir/f")}, o);
  ASSERT_EQ(chmod(path("dir").c_str(), 0755), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expect_unchanged("dir/f.~1~", first, "taken backup name");
  EXPECT_EQ(read_file("dir/f.~2~"), "old");
  EXPECT_EQ(read_file("dir/f"), "new");
}

TEST_F(NumberedBackups, NextBackupAfterAFailedCopyLeavesNoGap) {
  USABLE_STRACE_OR_SKIP(strace);
  make_dir("s1");
  make_dir("s2");
  make_dir("D");
  write_file("s1/f", "one");
  write_file("s2/f", "two");
  write_file("D/f", "old");
  // The first copy's data write fails: its backup goes back under the name,
  // and the number it took is free again for the second copy's backup.
  RunResult r = run_traced(strace, {"-e", "trace=write", "-e", "inject=write:error=ENOSPC:when=1"},
                           {"--backup=numbered", "-t", "D", "s1/f", "s2/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarvel: error writing 'D/f': No space left on device\n");
  EXPECT_EQ(names_in("D"), (std::vector<std::string>{"f", "f.~1~"}));
  EXPECT_EQ(read_file("D/f"), "two");
  EXPECT_EQ(read_file("D/f.~1~"), "old");
}

}  // namespace
