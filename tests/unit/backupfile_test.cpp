/*
 * Checks the names that find_backup_file_name proposes against real files in a scratch directory,
 * and the choice of backup method from an argument word or VERSION_CONTROL. The naming tests
 * create files, ask for a name through one helper and compare the whole path. The suffix, the
 * working directory, the environment and the failure hook belong to the whole process, so the
 * fixtures restore the first three and fatal cases run in a forked child. Cases that need another
 * user also run in a child, since dropping privileges would affect later tests.
 */
#include "backupfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "argmatch.h"
#include "child.h"
#include "identity.h"
#include "progname.h"
#include "scratch.h"

namespace {

class BackupName : public ScratchFixture {
 protected:
  // A descriptor of the starting directory, or -1 while the test has not moved. A descriptor lets
  // TearDown return without knowing the directory's name.
  int saved_cwd = -1;

  BackupName() : ScratchFixture(std::filesystem::temp_directory_path()) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchFixture::SetUp());
    // The suffix is a global that tests change, so each test starts from the "~" its expected
    // names assume.
    simple_backup_suffix = "~";
  }

  // The scratch directory goes after this, once the working directory is back.
  void TearDown() override {
    simple_backup_suffix = "~";
    if (saved_cwd >= 0) {
      EXPECT_EQ(fchdir(saved_cwd), 0);
      close(saved_cwd);
    }
  }

  // O_EXCL makes a name that exists already fail the test, so a table listing a file twice is
  // noticed.
  void touch(std::string const &rel) {
    int fd = open(path(rel).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << rel;
    close(fd);
  }

  // The mode is set by chmod because mkdir's mode is reduced by the umask; a test that depends on
  // exact permission bits gets them this way.
  void make_dir(std::string const &rel, mode_t mode = 0755) {
    ASSERT_EQ(mkdir(path(rel).c_str(), 0700), 0) << rel;
    ASSERT_EQ(chmod(path(rel).c_str(), mode), 0) << rel;
  }

  // Work inside the scratch directory, for names without an absolute part.
  void enter_scratch() {
    saved_cwd = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(saved_cwd, 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }

  // The name comes back in malloc'd memory that the caller owns, so it is copied and then freed.
  // It must not be null, since a std::string is built from it.
  std::string backup_of(std::string const &file, backup_type type) {
    char *name = find_backup_file_name(file.c_str(), type);
    std::string result = name;
    free(name);
    return result;
  }
};

// One directory listing and the name expected from it: the files in "present" are created beside
// "f", and "backup" is relative to that same directory.
struct ScanCase {
  char const *name;
  std::initializer_list<char const *> present;
  backup_type type;
  char const *backup;
};

// The expected number is the highest one present plus one, compared as numbers and not as text: 3
// and 10 give 11, though "3" sorts after "10". With numbered_existing_backups the simple name is
// used until a valid numbered backup of this very file exists.
TEST_F(BackupName, NumberedNameFollowsTheHighestExistingNumber) {
  ScanCase const cases[] = {
      {"no backups, numbered", {}, numbered_backups, "f.~1~"},
      {"no backups, existing", {}, numbered_existing_backups, "f~"},
      {"one numbered backup", {"f.~2~"}, numbered_existing_backups, "f.~3~"},
      {"only a simple backup", {"f~"}, numbered_existing_backups, "f~"},
      {"leading zero", {"f.~02~"}, numbered_existing_backups, "f~"},
      {"no closing tilde", {"f.~2"}, numbered_existing_backups, "f~"},
      {"text after the tilde", {"f.~2~x"}, numbered_existing_backups, "f~"},
      {"number zero", {"f.~0~"}, numbered_backups, "f.~1~"},
      {"two tildes", {"f.~4~~"}, numbered_backups, "f.~1~"},
      {"another file's backups", {"g.~5~", "ff.~6~", "f.~7~.~8~"}, numbered_backups, "f.~1~"},
      {"one and two", {"f.~1~", "f.~2~"}, numbered_backups, "f.~3~"},
      {"three and ten", {"f.~3~", "f.~10~"}, numbered_backups, "f.~11~"},
      {"ten and three", {"f.~10~", "f.~3~"}, numbered_backups, "f.~11~"},
      {"nine", {"f.~9~"}, numbered_backups, "f.~10~"},
      {"ninety-nine", {"f.~99~"}, numbered_existing_backups, "f.~100~"},
      {"nine and ninety-nine", {"f.~9~", "f.~99~", "f.~19~"}, numbered_backups, "f.~100~"},
      {"carry through inner nines", {"f.~1299~"}, numbered_backups, "f.~1300~"},
      {"longer than the first buffer", {"f.~999999~"}, numbered_backups, "f.~1000000~"},
      {"beyond any integer",
       {"f.~123456789012345678901234567899~", "f.~5~"},
       numbered_backups,
       "f.~123456789012345678901234567900~"},
      {"simple with numbered present", {"f.~4~"}, simple_backups, "f~"},
  };
  int n = 0;
  for (auto const &c : cases) {
    std::string sub = "case";
    sub += std::to_string(n++);
    // A directory for each case keeps the backups of earlier cases from raising the number.
    make_dir(sub);
    for (char const *file : c.present)
      touch(sub + "/" + file);
    touch(sub + "/f");
    EXPECT_EQ(backup_of(path(sub + "/f"), c.type), path(sub + "/" + c.backup)) << c.name;
  }
}

TEST_F(BackupName, RelativeNamesScanTheirOwnDirectory) {
  make_dir("dir");
  touch("dir/f");
  touch("f.~4~");  // in the working directory, not in dir
  enter_scratch();
  // The working directory holds "f.~4~" and "dir" holds no backup, so "dir/f" must give 1 and
  // plain "f" must give 5. A scan of the wrong directory would swap these results.
  EXPECT_EQ(backup_of("dir/f", numbered_backups), "dir/f.~1~");
  EXPECT_EQ(backup_of("f", numbered_backups), "f.~5~");
  EXPECT_EQ(backup_of("f", numbered_existing_backups), "f.~5~");
  EXPECT_EQ(backup_of("dir/f", numbered_existing_backups), "dir/f~");
}

// The slash has to go before the suffix is added: "dir/f/" with "f.~2~" present gives "dir/f.~3~",
// not a name inside "dir/f".
TEST_F(BackupName, TrailingSlashStaysOutOfNumberedName) {
  make_dir("dir");
  touch("dir/f.~2~");
  EXPECT_EQ(backup_of(path("dir/f/"), numbered_backups), path("dir/f.~3~"));
  EXPECT_EQ(backup_of(path("dir/g/"), numbered_backups), path("dir/g.~1~"));
}

TEST_F(BackupName, SimpleSuffixIsTheCurrentSetting) {
  touch("f");
  simple_backup_suffix = ".orig";
  EXPECT_EQ(backup_of(path("f"), simple_backups), path("f.orig"));
  // The suffix also serves the existing method here, because there is no numbered backup; the
  // numbered form ignores it.
  EXPECT_EQ(backup_of(path("f"), numbered_existing_backups), path("f.orig"));
  EXPECT_EQ(backup_of(path("f"), numbered_backups), path("f.~1~"));
  // A suffix longer than the room kept for numbers.
  simple_backup_suffix = ".a-rather-long-backup-suffix";
  EXPECT_EQ(backup_of(path("f"), simple_backups), path("f.a-rather-long-backup-suffix"));
}

TEST_F(BackupName, DirectoryMadeAgainUnderTheNameIsReadAfresh) {
  // A directory removed and made again often gets the inode number it had;
  // what was read of the old one must not answer for the new one.
  make_dir("d");
  touch("d/f.~3~");
  // This first call reads the old directory, so that there is an earlier answer which could
  // wrongly be reused in the rounds below.
  ASSERT_EQ(backup_of(path("d/f"), numbered_backups), path("d/f.~4~"));
  for (int round = 0; round < 20; round++) {
    std::filesystem::remove_all(path("d"));
    make_dir("d");
    // Rounds alternate between an empty directory, expecting 1, and one holding number 7,
    // expecting 8. A stale answer from the round before would therefore differ from the expected
    // one.
    if (round % 2 == 1)
      touch("d/f.~7~");
    char const *expected = round % 2 == 1 ? "d/f.~8~" : "d/f.~1~";
    ASSERT_EQ(backup_of(path("d/f"), numbered_backups), path(expected)) << "round " << round;
  }
}

TEST_F(BackupName, MissingDirectoryCountsAsNoBackups) {
  EXPECT_EQ(backup_of(path("missing/f"), numbered_backups), path("missing/f.~1~"));
  EXPECT_EQ(backup_of(path("missing/f"), numbered_existing_backups), path("missing/f~"));
}

TEST_F(BackupName, UnreadableDirectoryCountsAsNoBackups) {
  make_dir("locked", 0300);  // searchable and writable, but its entries cannot be listed
  touch("locked/f");
  touch("locked/f.~7~");
  std::string file = path("locked/f");
  std::string expected_numbered = path("locked/f.~1~");
  std::string expected_existing = path("locked/f~");

  // Root may list a directory whatever its mode, so the check means something only after the child
  // has given up root's rights.
  bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);  // let the child reach the directory
  }
  ChildResult child = run_in_child([&] {
    // Status 2 tells a failure to change user apart from status 1, a wrong name.
    if (!become_unprivileged())
      _exit(2);
    char *numbered = find_backup_file_name(file.c_str(), numbered_backups);
    char *existing = find_backup_file_name(file.c_str(), numbered_existing_backups);
    bool ok = numbered == expected_numbered && existing == expected_existing;
    if (!ok)
      fprintf(stderr, "%s %s\n", numbered, existing);
    // _exit skips the exit handlers inherited from the test program. The message above is not
    // lost, as standard error is unbuffered.
    _exit(ok ? 0 : 1);
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

// The lengths sit around the usual limit of 255 bytes for one name. Only the last component
// counts, not the whole path.
TEST_F(BackupName, OverlongBackupNameEndsInTildeInstead) {
  std::string name253(253, 'a');
  std::string name254(254, 'b');
  std::string name255(255, 'c');
  for (auto const *name : {&name253, &name254, &name255})
    touch(*name);

  // 253 + ".~1~" is too long, 253 + "~" is not.
  EXPECT_EQ(backup_of(path(name253), numbered_backups), path(name253 + "~"));
  EXPECT_EQ(backup_of(path(name253), simple_backups), path(name253 + "~"));
  // 254 + 4 is 258, too long, while 254 + 1 is exactly 255 and fits without cutting the name.
  EXPECT_EQ(backup_of(path(name254), numbered_backups), path(name254 + "~"));
  // A name already at the limit loses its last byte to the tilde.
  std::string cut255 = name255.substr(0, 254) + "~";
  EXPECT_EQ(backup_of(path(name255), simple_backups), path(cut255));
  EXPECT_EQ(backup_of(path(name255), numbered_backups), path(cut255));
  EXPECT_EQ(backup_of(path(name255), numbered_existing_backups), path(cut255));

  simple_backup_suffix = ".orig";
  // The limit applies to a custom suffix as well: 253 + 5 is 258, so "~" replaces ".orig", while
  // 250 + 5 below is exactly 255 and keeps it.
  EXPECT_EQ(backup_of(path(name253), simple_backups), path(name253 + "~"));
  std::string name250(250, 'e');
  EXPECT_EQ(backup_of(path(name250), simple_backups), path(name250 + ".orig"));
}

// The largest length that still takes a one-digit number: 251 + 4 is 255.
TEST_F(BackupName, NameThatFitsKeepsItsNumberedSuffix) {
  std::string name251(251, 'd');
  touch(name251);
  EXPECT_EQ(backup_of(path(name251), numbered_backups), path(name251 + ".~1~"));
}

// Environment variable settings restored after each test.
class VersionControl : public ::testing::Test {
 protected:
  std::string saved;
  bool was_set = false;

  void SetUp() override {
    char const *value = getenv("VERSION_CONTROL");
    // Unset and set to the empty string are different states to restore, which the saved string
    // alone could not tell apart.
    was_set = value != nullptr;
    if (was_set)
      saved = value;
  }
  void TearDown() override {
    if (was_set) {
      setenv("VERSION_CONTROL", saved.c_str(), 1);
    } else {
      unsetenv("VERSION_CONTROL");
    }
  }
};

// A non-empty argument wins, then a non-empty variable, then the existing method. Words may be
// shortened while they stay unambiguous: "nu" can only be "numbered" and "ne" only "never". The
// bad words "n" and "foo" in the variable would be fatal if read, so the cases with an explicit
// word also prove that it is not.
TEST_F(VersionControl, MethodFromArgumentEnvironmentOrDefault) {
  struct Case {
    char const *env;  // null: unset
    char const *arg;
    backup_type type;
  } const cases[] = {
      {nullptr, nullptr, numbered_existing_backups},
      {nullptr, "", numbered_existing_backups},
      {"", nullptr, numbered_existing_backups},
      {"", "", numbered_existing_backups},
      {"simple", nullptr, simple_backups},
      {"never", "", simple_backups},
      {"nu", nullptr, numbered_backups},
      {"off", nullptr, no_backups},
      {"none", "numbered", numbered_backups},
      {"n", "t", numbered_backups},  // an explicit word means the variable is not read
      {"foo", "existing", numbered_existing_backups},
      {nullptr, "nil", numbered_existing_backups},
      {nullptr, "ne", simple_backups},
  };
  for (auto const &c : cases) {
    if (c.env) {
      setenv("VERSION_CONTROL", c.env, 1);
    } else {
      unsetenv("VERSION_CONTROL");
    }
    EXPECT_EQ(xget_version("backup type", c.arg), c.type)
        << (c.env ? c.env : "(unset)") << " / " << (c.arg ? c.arg : "(null)");
  }
}

TEST_F(VersionControl, GetVersionNeverReadsTheEnvironment) {
  // If the variable were read, "none" would turn backups off, which differs from each result
  // expected below.
  setenv("VERSION_CONTROL", "none", 1);
  EXPECT_EQ(get_version("backup type", nullptr), numbered_existing_backups);
  EXPECT_EQ(get_version("backup type", ""), numbered_existing_backups);
  EXPECT_EQ(get_version("backup type", "simple"), simple_backups);
}

// Words on one line choose the same method. The tests compare the child's whole error output, so
// spacing, quotes and order must match exactly.
std::string valid_list() {
  return "Valid arguments are:\n"
         "  - 'none', 'off'\n"
         "  - 'simple', 'never'\n"
         "  - 'existing', 'nil'\n"
         "  - 'numbered', 't'\n";
}

// Stands in for the front end's usage(EXIT_FAILURE).
void usage_failure() {
  fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
  exit(EXIT_FAILURE);
}

void prepare_child() {
  // The C locale keeps the messages untranslated and their quotes plain ASCII, as the expected
  // text has them.
  setlocale(LC_ALL, "C");
  set_program_name("tarvel");
  argmatch_die = usage_failure;
}

TEST_F(VersionControl, BadBackupWordIsFatal) {
  struct Case {
    char const *what;
    char const *env;  // VERSION_CONTROL, or nullptr to leave it as it is
    char const *arg;
    bool with_usage;  // the failure hook prints the usage hint before exiting
    std::string err;
  } const cases[] = {
      {"unknown word", nullptr, "foo", true,
       "tarvel: invalid argument 'foo' for 'backup type'\n" + valid_list() +
           "Try 'tarvel --help' for more information.\n"},
      {"ambiguous environment word", "n", nullptr, true,
       "tarvel: ambiguous argument 'n' for '$VERSION_CONTROL'\n" + valid_list() +
           "Try 'tarvel --help' for more information.\n"},
      {"misspelled numbered", "nume", "", false,
       "tarvel: invalid argument 'nume' for '$VERSION_CONTROL'\n" + valid_list()},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    // The hook, the locale and the variable are changed only in the child, so nothing needs
    // undoing in the test process.
    ChildResult child = run_in_child([&] {
      prepare_child();
      // This must follow prepare_child, which installs the hook that prints the hint. The
      // replacement still exits with failure but prints nothing, leaving the argmatch text alone.
      if (!c.with_usage)
        argmatch_die = [] { exit(EXIT_FAILURE); };
      if (c.env)
        setenv("VERSION_CONTROL", c.env, 1);
      xget_version("backup type", c.arg);
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err, c.err);
  }
}

}  // namespace
