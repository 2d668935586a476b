// Backups never take the place of a file they should not: a backup name cut
// to fit the file system's limit may not land on another file or on the
// destination itself, and an empty suffix is no suffix.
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
      for (auto const &[name, content] : c.before) {
        write_file("w/" + name, content);
        pin("w/" + name);
        before[name] = state_of("w/" + name);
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
        for (auto const &[name, state] : before)
          expect_unchanged("w/" + name, state, c.name);
      } else {
        std::string const &dst = c.args.back();
        EXPECT_EQ(state_of("w/" + c.backup_name).ino, before[dst].ino)
            << "backup is not the old file";
        expect_file("w/" + dst, read_file("src1"), 0755, getuid(), getgid(), c.name);
      }
    }
}

}  // namespace
