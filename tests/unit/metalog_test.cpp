/*
 * Checks how a manifest path is derived from a directory and a destdir, how one manifest line is
 * formatted, and how the log file is opened and appended to. Tables of labelled rows hold most
 * expectations, and a loop runs each row through the function under test. Code that changes
 * process-wide state, such as the umask, closed descriptors, mounts or a size limit, runs in a
 * child process whose status and output the parent compares. The concurrency test lets sixteen
 * writers loose on one log, then parses it and rebuilds each expected line from the two numbers in
 * its path.
 */
#include "metalog.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child.h"
#include "identity.h"
#include "scratch.h"
#include "whole_file.h"

namespace {

// An id no user or group has.
constexpr unsigned kUnknownId = 2147483646;

// Takes ownership of a malloc'ed string, so a caller can compare the result inline without leaking
// it. A null pointer turns into the text "(null)", which makes a failed call show up as an
// ordinary mismatch instead of a crash.
std::string take(char *text) {
  std::string result = text ? text : "(null)";
  free(text);
  return result;
}

// N separators give N + 1 pieces, empty ones included: "a  b" split at spaces gives "a", "" and
// "b", and empty text gives one empty piece. Callers rely on this, since parse_line reads the
// first piece unasked and the parallel test expects an empty last piece after the final newline.
std::vector<std::string> split(std::string const &text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    // In the last round end is npos, so the count is huge, and substr cuts it down to what is left
    // of the text.
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string::npos)
      return pieces;
    start = end + 1;
  }
}

// metalog_open as the program calls it under the usual umask; fails the test
// when a regular file is taken for something else.
int open_log(std::string const &name) {
  // Starts as true so that the check below passes only if metalog_open really stores false.
  bool not_regular = true;
  int fd = metalog_open(name.c_str(), 0644, &not_regular);
  EXPECT_FALSE(not_regular) << name;
  return fd;
}

// A null or empty base asks about dir itself. Inside the destdir the answer is "./" plus the
// remainder, or "." for the destdir itself; outside it the full absolute name comes back and
// outside is set. A null destdir acts like "/".
TEST(MetalogRelativePath, RealLocationsAreComparedWithTheDestdirComponentByComponent) {
  struct Case {
    char const *label;
    char const *dir;
    char const *base;
    char const *destdir;
    char const *path;
    bool outside;
  };
  // The prefix rows guard against a plain string comparison: "/stage" is a textual prefix of
  // "/stagex", yet "/stagex/f" lies outside. In the same way "/stage/x" does not lie below "/st".
  // The slash rows show that repeated and trailing slashes count as a single separator on both
  // sides.
  Case const cases[] = {
      {"inside", "/stage/usr/bin", "prog", "/stage", "./usr/bin/prog", false},
      {"right below", "/stage", "prog", "/stage", "./prog", false},
      {"a directory inside, without a base", "/stage/usr", nullptr, "/stage", "./usr", false},
      {"the destdir itself", "/stage", nullptr, "/stage", ".", false},
      {"the destdir itself, empty base", "/stage", "", "/stage", ".", false},
      {"the destdir itself by its parent and name", "/work", "stage", "/work/stage", ".", false},
      {"outside", "/other", "f", "/stage", "/other/f", true},
      {"the destdir's parent", "/", "etc", "/stage", "/etc", true},
      {"the root, outside", "/", nullptr, "/stage", "/", true},
      {"above the destdir", "/stage", nullptr, "/stage/usr", "/stage", true},
      {"a text prefix of the destdir", "/st", "f", "/stage", "/st/f", true},
      {"the destdir a text prefix", "/stage/x", "f", "/st", "/stage/x/f", true},
      {"a longer sibling", "/stagex", "f", "/stage", "/stagex/f", true},
      {"a longer sibling by its base", "/", "stagex", "/stage", "/stagex", true},
      {"\"/\" as the destdir", "/usr/bin", "prog", "/", "./usr/bin/prog", false},
      {"\"/\" as the destdir, the root", "/", nullptr, "/", ".", false},
      {"\"/\" as the destdir, below the root", "/", "etc", "/", "./etc", false},
      {"no destdir", "/usr", "lib", nullptr, "./usr/lib", false},
      {"no destdir, the root", "/", nullptr, nullptr, ".", false},
      {"trailing slashes", "/stage/usr/", "f", "/stage/", "./usr/f", false},
      {"repeated slashes", "//stage//usr", "f", "///stage", "./usr/f", false},
      {"the destdir with a trailing slash itself", "/stage/", nullptr, "/stage", ".", false},
      {"dots that are names", "/stage/...", ".x", "/stage", "./.../.x", false},
      {"odd bytes", "/stage/a b", "c\nd", "/stage", "./a b/c\nd", false},
  };
  for (Case const &c : cases) {
    // Begins as the opposite of the wanted answer, so a function that left the flag alone would
    // fail every row.
    bool outside = !c.outside;
    EXPECT_EQ(take(metalog_relative_path(c.dir, c.base, c.destdir, &outside)), c.path) << c.label;
    EXPECT_EQ(outside, c.outside) << c.label;
  }
}

// The comparison is purely by text, so a name with "." or ".." in it could seem to be inside the
// destdir while leading elsewhere: "/stage/usr/../.." begins with "/stage" but is the root. Such
// names, relative ones and a base holding a slash must give null with EINVAL.
TEST(MetalogRelativePath, NamesNotInTheirRealFormAreRefused) {
  struct Case {
    char const *label;
    char const *dir;
    char const *base;
    char const *destdir;
  };
  Case const cases[] = {
      {"relative directory", "stage/usr", "f", "/stage"},
      {"empty directory", "", "f", "/stage"},
      {"\".\" in the directory", "/stage/./usr", "f", "/stage"},
      {"\"..\" in the directory", "/stage/usr/../..", "esc", "/stage"},
      {"\"..\" ending the directory", "/stage/..", nullptr, "/stage"},
      {"relative destdir", "/stage", "f", "stage"},
      {"\"..\" in the destdir", "/stage", "f", "/stage/x/.."},
      {"\".\" as the base", "/stage", ".", "/stage"},
      {"\"..\" as the base", "/stage/usr", "..", "/stage"},
      {"a slash in the base", "/stage", "usr/f", "/stage"},
      {"a lone slash as the base", "/stage", "/", "/stage"},
  };
  for (Case const &c : cases) {
    // Cleared for each row, because an EINVAL left by the row before would otherwise satisfy the
    // check.
    errno = 0;
    bool outside = false;
    char *path = metalog_relative_path(c.dir, c.base, c.destdir, &outside);
    EXPECT_EQ(path, nullptr) << c.label << ": " << path;
    EXPECT_EQ(errno, EINVAL) << c.label;
    // Path is null when the row passes, which free accepts; it matters only when a name was
    // wrongly taken.
    free(path);
  }
}

// A directory descriptor to ask metalog_directory_path about, and the answer
// it must give: the real path ("@" stands for the scratch directory's) or the
// error.
struct DirectoryCase {
  char const *label;
  // A null name means the descriptor stays -1, which is how the EBADF row is produced.
  char const *open;        // relative to the scratch directory or absolute; null: no descriptor
  int flags;               // besides O_CLOEXEC
  // Removed with rmdir, so it has to name an empty directory.
  char const *remove;      // removed once it is open, or null
  char const *make_after;  // then made, or null
  char const *path;        // null when it fails with ERROR
  // Compared as strerror text, and used only when path is null.
  int error;
};

// The rows with " (deleted)" are about /proc, where the link of a removed directory reads as its
// old name plus that suffix. A live directory may really be called "x (deleted)" and must be
// reported in full. After gone/e is removed and "gone/e (deleted)" is made, the link text names an
// existing directory that is not the one behind the descriptor, so the answer must still be
// ENOENT.
std::vector<DirectoryCase> const kDirectoryCases = {
    {"plain directory", "plain/dir", O_RDONLY | O_DIRECTORY, nullptr, nullptr, "@/plain/dir", 0},
    {"through a link, by O_PATH", "link/dir", O_PATH, nullptr, nullptr, "@/plain/dir", 0},
    {"the scratch directory", ".", O_RDONLY, nullptr, nullptr, "@", 0},
    {"the root", "/", O_PATH, nullptr, nullptr, "/", 0},
    {"a name ending as the kernel marks a removed directory", "odd/x (deleted)", O_PATH, nullptr,
     nullptr, "@/odd/x (deleted)", 0},
    {"a name with a space and a newline", "odd/a b\nc", O_PATH, nullptr, nullptr, "@/odd/a b\nc",
     0},
    {"removed", "gone/d", O_PATH, "gone/d", nullptr, nullptr, ENOENT},
    {"removed, and its marked name made", "gone/e", O_RDONLY, "gone/e", "gone/e (deleted)", nullptr,
     ENOENT},
    {"not a directory", "plain/file", O_RDONLY, nullptr, nullptr, nullptr, ENOTDIR},
    {"no descriptor", nullptr, 0, nullptr, nullptr, nullptr, EBADF},
};

class MetalogDirectoryPathTest : public ScratchFixture {
 protected:
  // Builds the tree that the rows name. It is made afresh for each test, which matters because the
  // rows remove gone/d and gone/e.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScratchFixture::SetUp());
    char resolved[PATH_MAX];
    // The scratch name may itself lead through a symbolic link, while the function answers with
    // real paths, so the expectations are built from the resolved name.
    ASSERT_NE(realpath(dir_.c_str(), resolved), nullptr);
    real_ = resolved;
    // Parents stand before their children in this list, since mkdir makes only one level at a
    // time.
    for (char const *d : {"plain", "plain/dir", "odd", "odd/x (deleted)", "odd/a b\nc", "gone",
                          "gone/d", "gone/e", "mnt", "locked", "locked/inner"})
      ASSERT_EQ(mkdir(path(d).c_str(), 0755), 0) << d;
    ASSERT_EQ(symlink("plain", path("link").c_str()), 0);
    ASSERT_EQ(close(open(path("plain/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)), 0);
    // Others may pass through, but not read it.
    ASSERT_EQ(chmod(path("locked").c_str(), 0711), 0);
  }

  // In the child: the answer for each of CASES, one "label: answer" line each.
  std::string answers(std::vector<DirectoryCase> const &cases) {
    std::string text;
    for (DirectoryCase const &c : cases) {
      int fd = -1;
      if (c.open)
        fd = open(c.open[0] == '/' ? c.open : path(c.open).c_str(), c.flags | O_CLOEXEC);
      // Gets a text of its own that no expected line contains, so a row whose setup failed cannot
      // pass for an answer of the function.
      if (c.open && fd < 0) {
        text += std::string(c.label) + ": cannot open\n";
        continue;
      }
      if (c.remove)
        rmdir(path(c.remove).c_str());
      if (c.make_after)
        mkdir(path(c.make_after).c_str(), 0755);
      errno = 0;
      char *found = metalog_directory_path(fd);
      // Saved at once, because building the string below may allocate and change errno.
      int const error = errno;
      text += std::string(c.label) + ": " + (found ? found : strerror(error)) + "\n";
      free(found);
      if (fd >= 0)
        close(fd);
    }
    return text;
  }

  // What answers must say.
  std::string expected(std::vector<DirectoryCase> const &cases) const {
    std::string text;
    for (DirectoryCase const &c : cases) {
      // The first character is "@" only in paths below the scratch directory: "@/plain/dir"
      // becomes real_ plus "/plain/dir", and a lone "@" becomes real_ itself. The root's "/" stays
      // as it is.
      std::string answer = c.path ? c.path : strerror(c.error);
      if (answer[0] == '@')
        answer = real_ + answer.substr(1);
      text += std::string(c.label) + ": " + answer + "\n";
    }
    return text;
  }

  // Set in SetUp and used only to fill in the "@" of the expected paths.
  std::string real_;  // the scratch directory's real path
};

TEST_F(MetalogDirectoryPathTest, RealPathsOfDirectoryDescriptors) {
  // The answers travel through the child's standard output, so one string comparison covers all
  // rows and a mismatch shows the label of the row concerned.
  ChildResult child = run_in_child([&] { fputs(answers(kDirectoryCases).c_str(), stdout); });
  EXPECT_EQ(child.notes, "");
  EXPECT_EQ(child.out, expected(kDirectoryCases));
}

// Without /proc the path is found by walking up, also across a mount point,
// where the parent's entry has another inode number than the mounted root.
TEST_F(MetalogDirectoryPathTest, WithoutProcThePathIsFoundByWalkingUp) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to hide /proc in a mount namespace of its own";
  // A copy, as the two mount point rows hold only in a child that has mounted something on mnt.
  std::vector<DirectoryCase> cases = kDirectoryCases;
  cases.push_back({"below a mount point", "mnt/sub", O_PATH, nullptr, nullptr, "@/mnt/sub", 0});
  cases.push_back({"a mounted root", "mnt", O_RDONLY, nullptr, nullptr, "@/mnt", 0});
  // Kept out of the main list because it needs another user: root could read the parent despite
  // its mode. With 0711 others may pass through locked but not list it, and a walk upwards has to
  // list a parent to learn the child's name.
  std::vector<DirectoryCase> const unreadable_parent = {
      {"a parent that cannot be read", "locked/inner", O_PATH, nullptr, nullptr, nullptr, EACCES}};
  // An exit status set aside for "the setup was not permitted", so that the parent can skip the
  // test instead of failing it.
  constexpr int kNoNamespace = 77;
  ChildResult child = run_in_child([&]() -> int {
    // The order counts. The new namespace comes first, then every mount in it is made private, and
    // only then is anything mounted. Where mounts are shared, leaving out the private step would
    // carry the tmpfs over /proc into the namespace the other processes use.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0 ||
        mount("tmpfs", path("mnt").c_str(), "tmpfs", 0, "size=16k") != 0)
      return kNoNamespace;
    // Made after the mount, so that sub lies in the tmpfs; made earlier it would be hidden beneath
    // it.
    CHILD_CHECK(mkdir(path("mnt/sub").c_str(), 0755) == 0);
    char target[16];
    // Proves that /proc is really hidden. Otherwise the answers could still come from there and
    // the walk would go untested.
    CHILD_CHECK(readlink("/proc/self/cwd", target, sizeof target) < 0);
    fputs(answers(cases).c_str(), stdout);
    // As another user, the walk cannot list the unreadable parent.
    CHILD_CHECK(become_unprivileged());
    // Comes after the main rows, since those remove and make directories with root's rights. The
    // parent joins its two expected texts in the same order.
    fputs(answers(unreadable_parent).c_str(), stdout);
    return 0;
  });
  if (child.status == kNoNamespace)
    GTEST_SKIP() << "cannot make a mount namespace here";
  EXPECT_EQ(child.status, 0) << child.notes;
  EXPECT_EQ(child.out, expected(cases) + expected(unreadable_parent));
}

// Checks the whole line field by field: path, type, owner, group and mode, and for files also
// size, time and digest. An owner or group without a name in the database is written as uid= or
// gid= with its number, each independently of the other.
TEST(MetalogLine, FieldsComeInOrderWithNamesModesTimesAndEscapes) {
  // The databases' results live in storage the next look-up reuses, so the
  // names are copied at once.
  struct passwd const *root_user = getpwuid(0);
  if (!root_user)
    GTEST_SKIP() << "the user database has no uid 0";
  std::string const user = std::string("uname=") + root_user->pw_name;
  struct group const *root_group = getgrgid(0);
  if (!root_group)
    GTEST_SKIP() << "the group database has no gid 0";
  std::string const group = std::string("gname=") + root_group->gr_name;
  // The rows for unknown owners make sense only if neither database knows this number.
  if (getpwuid(kUnknownId) || getgrgid(kUnknownId))
    GTEST_SKIP() << "uid or gid " << kUnknownId << " is known here";
  std::string const unknown_user = "uid=" + std::to_string(kUnknownId);
  std::string const unknown_group = "gid=" + std::to_string(kUnknownId);

  std::string const zero_digest(64, '0');
  std::string counting_digest;
  // Gives "0008101820" and so on up to "f8", as the last byte is 31 * 8 = 248 and still fits. All
  // bytes differ, so a digest written in the wrong order or with a leading zero dropped would be
  // noticed.
  for (int i = 0; i < 32; i++) {
    char byte_hex[3];
    snprintf(byte_hex, sizeof byte_hex, "%02x", i * 8);
    counting_digest += byte_hex;
  }

  struct Case {
    char const *label;
    char const *path;
    bool is_dir;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    off_t size;
    struct timespec mtime;
    // Chooses between the two digests prepared above; directories leave it without effect.
    bool counting;  // the digest bytes 0, 8, 16, ...; otherwise all zero
    std::vector<std::string> fields;
  };
  // Modes are a 0 and at least three octal digits, with file type bits left out: S_IFREG | 04755
  // gives "04755" and 0 gives "0000". The nanoseconds are padded to nine digits, so 5 becomes
  // "000000005". Size 4294967296 is 2 to the 32nd and catches a cut to 32 bits. Special bytes
  // become a backslash and three octal digits, for example a space \040 and byte 0xe9 \351. The
  // literal is split after \xe9 because the following "f" would otherwise be read as part of the
  // hex escape.
  Case const cases[] = {
      {"file with mode 0644",
       "./usr/bin/prog",
       false,
       0,
       0,
       0644,
       1234,
       {1700000000, 5},
       true,
       {"./usr/bin/prog", "type=file", user, group, "mode=0644", "size=1234",
        "time=1700000000.000000005", "sha256digest=" + counting_digest}},
      {"set-user-ID file, type bits in the mode",
       "./usr/bin/su",
       false,
       0,
       0,
       S_IFREG | 04755,
       0,
       {0, 0},
       false,
       {"./usr/bin/su", "type=file", user, group, "mode=04755", "size=0", "time=0.000000000",
        "sha256digest=" + zero_digest}},
      {"directory ignores the file fields",
       "./usr/share",
       true,
       0,
       0,
       S_IFDIR | 0755,
       99,
       {7, 7},
       true,
       {"./usr/share", "type=dir", user, group, "mode=0755"}},
      {"unknown owner and group",
       "./tmp",
       true,
       kUnknownId,
       kUnknownId,
       01777,
       0,
       {0, 0},
       false,
       {"./tmp", "type=dir", unknown_user, unknown_group, "mode=01777"}},
      {"unknown owner, known group",
       "./f",
       false,
       kUnknownId,
       0,
       0,
       1,
       {1, 999999999},
       false,
       {"./f", "type=file", unknown_user, group, "mode=0000", "size=1", "time=1.999999999",
        "sha256digest=" + zero_digest}},
      {"known owner, unknown group",
       "./g",
       false,
       0,
       kUnknownId,
       07777,
       4294967296,
       {4102444800, 123456789},
       false,
       {"./g", "type=file", user, unknown_group, "mode=07777", "size=4294967296",
        "time=4102444800.123456789", "sha256digest=" + zero_digest}},
      {"name with a space, newline, '#', backslash, non-ASCII and DEL bytes",
       "./a b\nc#d\\e\xe9"
       "f!~\x7f",
       true,
       0,
       0,
       0700,
       0,
       {0, 0},
       false,
       {"./a\\040b\\012c\\043d\\134e\\351f!~\\177", "type=dir", user, group, "mode=0700"}},
      {"pattern characters in a name",
       "./lib*.so.?[0-9]]{a,b}",
       false,
       0,
       0,
       0644,
       0,
       {0, 0},
       false,
       {"./lib\\052.so.\\077\\1330-9]]{a,b}", "type=file", user, group, "mode=0644", "size=0",
        "time=0.000000000", "sha256digest=" + zero_digest}},
      {"tab and '=' in a name",
       "/outside/x\ty=z",
       true,
       0,
       0,
       0755,
       0,
       {0, 0},
       false,
       {"/outside/x\\011y=z", "type=dir", user, group, "mode=0755"}},
  };
  for (Case const &c : cases) {
    struct metalog_entry entry = {};
    // Differs from every path in the table, so a line built from this member instead of the path
    // argument would fail.
    entry.name = "unused";
    entry.is_dir = c.is_dir;
    entry.uid = c.uid;
    entry.gid = c.gid;
    entry.mode = c.mode;
    entry.size = c.size;
    entry.mtime = c.mtime;
    for (int i = 0; i < 32; i++)
      entry.sha256[i] = c.counting ? static_cast<unsigned char>(i * 8) : 0;

    std::string const line = take(metalog_line(c.path, &entry));
    // Must stop the test, as calling back on an empty string is undefined.
    ASSERT_FALSE(line.empty()) << c.label;
    EXPECT_EQ(line.back(), '\n') << c.label;
    // The first newline has to be the last byte, which also shows that a newline inside a name was
    // escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.label << ": one line only";
    // Splitting at spaces is sound only because a space inside a name is written as \040; an
    // unescaped one would give a field too many.
    std::vector<std::string> const fields = split(line.substr(0, line.size() - 1), ' ');
    EXPECT_EQ(fields.size(), c.fields.size()) << c.label << ": " << line;
    // Bounded by both sizes, since a differing count above is reported without ending the test.
    for (size_t i = 0; i < fields.size() && i < c.fields.size(); i++)
      EXPECT_EQ(fields[i], c.fields[i]) << c.label << ", field " << i;
  }
}

class MetalogFileTest : public ScratchFixture {};

// What a reader of the manifest sees in one line: the path and the keyword
// values in their order, or a complaint.
struct ParsedLine {
  std::string path;
  std::vector<std::pair<std::string, std::string>> keywords;
  std::string problem;  // empty when well formed
};

// Splits each field at its first "=", so a later one stays part of the value. A field without "="
// or with nothing before it ends the parsing, which is how a torn or merged line usually shows
// itself.
ParsedLine parse_line(std::string const &line) {
  ParsedLine parsed;
  std::vector<std::string> fields = split(line, ' ');
  parsed.path = fields[0];
  if (parsed.path.empty())
    parsed.problem = "empty path";
  for (size_t i = 1; i < fields.size(); i++) {
    size_t equals = fields[i].find('=');
    if (equals == std::string::npos || equals == 0) {
      // Cut to 40 characters, because a damaged line can hold thousands of padding bytes.
      parsed.problem = "field without a keyword: " + fields[i].substr(0, 40);
      break;
    }
    parsed.keywords.emplace_back(fields[i].substr(0, equals), fields[i].substr(equals + 1));
  }
  return parsed;
}

// The line process P writes as its I-th: a path of a length that varies from
// a few bytes to well over a page, and that length as the size.
std::string parallel_path(int p, int i, size_t *pad_len) {
  *pad_len = static_cast<size_t>((p * 500 + i) * 7919 % 9000);
  // The pad length is fixed by p and i alone, so the checker can work it out again: p = 1, i = 2
  // gives 502 * 7919 = 3975338, and modulo 9000 that is 6338. As 7919 and 9000 share no factor and
  // p * 500 + i stays below 8000, no two lines of the test have the same length. The head is 11
  // characters, here "./p01/n002/".
  char head[32];
  snprintf(head, sizeof head, "./p%02d/n%03d/", p, i);
  return head + std::string(*pad_len, 'x');
}

// Each writer opens the log for itself, so the processes share no file offset and the appends
// alone must keep lines whole. Every line carries its writer and number several times over, in
// path, size and time, so that pieces of two lines joined together do not pass as one.
TEST_F(MetalogFileTest, ParallelAppendsNeverTearOrInterleaveLines) {
  constexpr int kProcesses = 16;
  constexpr int kLines = 500;
  std::string const log = path("metalog");

  // The children wait for the write end of this pipe to close, so that they
  // all append at the same time.
  int start_gate[2];
  ASSERT_EQ(pipe(start_gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; p++) {
    pid_t pid = fork();
    if (pid < 0) {
      // Those already started are still let go and waited for below.
      ADD_FAILURE() << "fork: " << strerror(errno);
      break;
    }
    if (pid == 0) {
      // A child that kept its own write end open would never see the pipe close and would wait
      // forever.
      close(start_gate[1]);
      char byte;
      // Nothing is ever written to the gate, so the read returns 0 once the last write end is
      // closed; any other result is an error. The exit codes tell the stage that failed: 2 the
      // gate, 3 the open, 4 an append, 5 the close.
      if (read(start_gate[0], &byte, 1) != 0)
        _exit(2);
      int fd = open_log(log);
      if (fd < 0)
        _exit(3);
      for (int i = 0; i < kLines; i++) {
        size_t pad_len;
        std::string const line_path = parallel_path(p, i, &pad_len);
        struct metalog_entry entry = {};
        entry.name = line_path.c_str();
        entry.uid = 0;
        entry.gid = 0;
        entry.mode = 0644;
        entry.size = static_cast<off_t>(pad_len);
        // Seconds hold the writer and nanoseconds the line number: p = 3, i = 7 is written as
        // "3.000000007".
        entry.mtime = {p, i};
        char *line = metalog_line(line_path.c_str(), &entry);
        if (metalog_append(fd, line, strlen(line)) != 0)
          _exit(4);
        free(line);
      }
      // Leaves by _exit, so the child does not run the test program's exit handlers or flush its
      // inherited buffers.
      _exit(close(fd) == 0 ? 0 : 5);
    }
    children.push_back(pid);
  }
  close(start_gate[0]);
  // This lets the children go, so it has to happen before the waiting below, which would otherwise
  // never end.
  close(start_gate[1]);
  for (pid_t pid : children) {
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child " << pid << " ended with wait status " << status;
  }

  std::string const content = read_file(log);
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n') << "the file ends inside a line";
  std::vector<std::string> lines = split(content, '\n');
  // The content ends in a newline, so the split leaves one empty piece behind it, which is dropped
  // before counting to 16 * 500 = 8000.
  ASSERT_EQ(lines.back(), "");
  lines.pop_back();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kProcesses * kLines));

  // The order matters beyond this comparison, as the checks below read size, time and digest at
  // positions 4, 5 and 6.
  std::vector<std::string> const keys = {"type", "uname", "gname",       "mode",
                                         "size", "time",  "sha256digest"};
  // One counter for each line written, at index p * kLines + i.
  std::vector<int> seen(kProcesses * kLines, 0);
  int n_bad = 0;
  // Gives up after ten bad lines, as one fault in the locking or writing could otherwise produce
  // thousands of messages.
  for (size_t n = 0; n < lines.size() && n_bad < 10; n++) {
    ParsedLine parsed = parse_line(lines[n]);
    std::string problem = parsed.problem;
    int p = -1, i = -1, consumed = 0;
    if (problem.empty() && parsed.keywords.size() != keys.size())
      problem = "has " + std::to_string(parsed.keywords.size()) + " keywords";
    for (size_t k = 0; problem.empty() && k < keys.size(); k++) {
      if (parsed.keywords[k].first != keys[k])
        problem = "keyword " + std::to_string(k) + " is " + parsed.keywords[k].first;
    }
    // The %n is not counted in sscanf's result, hence 2. It must have stored 11, the full head
    // with its padded numbers; a shorter head such as "./p3/n7/" is refused. The range checks keep
    // the index into seen within bounds.
    if (problem.empty() && (sscanf(parsed.path.c_str(), "./p%2d/n%3d/%n", &p, &i, &consumed) != 2 ||
                            consumed != 11 || p < 0 || p >= kProcesses || i < 0 || i >= kLines))
      problem = "path not from a writer: " + parsed.path.substr(0, 40);
    if (problem.empty()) {
      size_t pad_len;
      std::string const expected_path = parallel_path(p, i, &pad_len);
      char expected_time[32];
      snprintf(expected_time, sizeof expected_time, "%d.%09d", p, i);
      // The counter at the end of this chain goes up only for a line that is right in every other
      // respect. With 8000 lines in total and none counted twice, no line can be missing either.
      if (parsed.path != expected_path)
        problem = "path is not the one written";
      else if (parsed.keywords[4].second != std::to_string(pad_len))
        problem = "size " + parsed.keywords[4].second;
      else if (parsed.keywords[5].second != expected_time)
        problem = "time " + parsed.keywords[5].second;
      else if (parsed.keywords[6].second != std::string(64, '0'))
        problem = "digest " + parsed.keywords[6].second;
      else if (++seen[p * kLines + i] != 1)
        problem = "written twice";
    }
    if (!problem.empty()) {
      ADD_FAILURE() << "line " << n + 1 << ": " << problem;
      n_bad++;
    }
  }
  EXPECT_EQ(n_bad, 0);
  int n_long = 0;
  for (int p = 0; p < kProcesses; p++) {
    for (int i = 0; i < kLines; i++) {
      size_t pad_len;
      parallel_path(p, i, &pad_len);
      n_long += pad_len > 4096;
    }
  }
  // Guards the test itself: if the length formula or the constants change, it must still produce
  // enough lines longer than 4096 bytes.
  EXPECT_GT(n_long, 1000) << "too few lines longer than a page to test";
}

// The mode bits a new file gets are the mode argument without the umask bits: 0666 under 027 gives
// 0640. With umask 0 the argument is used unchanged, so the caller has to take the bits off
// beforehand.
TEST_F(MetalogFileTest, OpenCreatesWithTheModeLessTheUmaskAndAppendsToExistingContent) {
  struct Case {
    char const *label;
    mode_t umask;
    mode_t mode;
    int created;  // the mode the new file gets
  };
  Case const cases[] = {
      {"the program's umask 0, the caller's 022 taken off", 0, 0644, 0644},
      {"the program's umask 0, the caller's 077 taken off", 0, 0600, 0600},
      {"umask 022", 022, 0666, 0644},
      {"umask 027", 027, 0666, 0640},
  };
  for (Case const &c : cases) {
    std::string const log = path("metalog");
    // Each row needs a log that does not exist yet, as an existing one keeps its mode.
    unlink(log.c_str());
    ChildResult child = run_in_child([&]() -> int {
      // The umask belongs to the whole process, so it is set in the child and the later tests do
      // not see it.
      umask(c.umask);
      bool not_regular = true;
      int fd = metalog_open(log.c_str(), c.mode, &not_regular);
      CHILD_CHECK(fd >= 0);
      CHILD_CHECK(!not_regular);
      CHILD_CHECK(fcntl(fd, F_GETFD) & FD_CLOEXEC);
      int const flags = fcntl(fd, F_GETFL);
      CHILD_CHECK((flags & O_ACCMODE) == O_WRONLY);
      CHILD_CHECK(flags & O_APPEND);
      CHILD_CHECK(!(flags & O_NONBLOCK));
      struct stat st;
      CHILD_CHECK(fstat(fd, &st) == 0);
      // The mask 07777 removes the file type bits and keeps the permission and special bits.
      CHILD_CHECK(static_cast<int>(st.st_mode & 07777) == c.created);
      CHILD_CHECK(metalog_append(fd, "one\n", 4) == 0);
      CHILD_CHECK(close(fd) == 0);
      // An existing file keeps its mode and its lines.
      CHILD_CHECK(chmod(log.c_str(), 0604) == 0);
      fd = metalog_open(log.c_str(), c.mode, &not_regular);
      CHILD_CHECK(fd >= 0);
      // Moves to the start on purpose. Only append mode still puts "two" at the end; without it
      // the new line would overwrite "one".
      CHILD_CHECK(lseek(fd, 0, SEEK_SET) == 0);
      CHILD_CHECK(metalog_append(fd, "two\n", 4) == 0);
      CHILD_CHECK(close(fd) == 0);
      CHILD_CHECK(stat(log.c_str(), &st) == 0);
      // No row creates a file with 0604, so a second open that set the mode again would show here.
      CHILD_CHECK((st.st_mode & 07777) == 0604);
      return 0;
    });
    EXPECT_EQ(child.status, 0) << c.label << ": " << child.notes;
    EXPECT_EQ(read_file(log), "one\ntwo\n") << c.label;
  }
}

TEST_F(MetalogFileTest, OpenFailureReportsErrno) {
  errno = 0;
  // Must be set to false even on failure: a missing directory is an ordinary error and not a file
  // of the wrong kind.
  bool not_regular = true;
  EXPECT_EQ(metalog_open(path("missing/metalog").c_str(), 0644, &not_regular), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(not_regular);
}

// The outcome of one metalog_open in a child, watched from outside: a child
// that sleeps in the kernel waiting for a FIFO's reader is let go by opening
// the FIFO for reading, and that it waited is the result.
struct OpenOutcome {
  bool waited = false;
  bool opened = false;
  bool not_regular = false;
  int error = 0;
};

// Names the kernel function in which the process sleeps. If the file cannot be read the result is
// empty, which counts as not waiting.
std::string wait_channel(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
  std::string channel;
  std::getline(in, channel);
  return channel;
}

// Runs the open in a child because a blocking one would hang the test program. The defaults say
// "not opened, error 0", which no row of the table expects, so a failed pipe or a child that never
// reported makes the row fail.
OpenOutcome open_in_child(std::string const &name) {
  OpenOutcome outcome;
  int report[2];
  if (pipe(report) != 0)
    return outcome;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    bool not_regular = false;
    int fd = metalog_open(name.c_str(), 0644, &not_regular);
    // The error is recorded only for a failed open, as errno means nothing after a successful one.
    int const result[3] = {fd >= 0, not_regular, fd >= 0 ? 0 : errno};
    ssize_t ignored = write(report[1], result, sizeof result);
    (void)ignored;
    _exit(0);
  }
  // With this copy closed, the read below gets end of file instead of blocking when the child dies
  // without reporting.
  close(report[1]);
  int status;
  // Polls instead of waiting, since the child may either end or fall asleep in the open, and both
  // have to be noticed.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (wait_channel(pid) == "wait_for_partner") {
      outcome.waited = true;
      // Opening a FIFO for reading without blocking succeeds at once and wakes the writer. The
      // descriptor stays open until the child has ended, so its open can complete.
      int reader = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      waitpid(pid, &status, 0);
      if (reader >= 0)
        close(reader);
      break;
    }
    sched_yield();
  }
  int result[3] = {0, 0, 0};
  if (read(report[0], result, sizeof result) == static_cast<ssize_t>(sizeof result)) {
    outcome.opened = result[0] != 0;
    outcome.not_regular = result[1] != 0;
    outcome.error = result[2];
  }
  close(report[0]);
  return outcome;
}

TEST_F(MetalogFileTest, OpenTakesOnlyARegularFileAndNeverWaits) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(path("read-fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("fifo", path("fifo-link").c_str()), 0);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  ASSERT_EQ(close(open(path("file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)), 0);
  ASSERT_EQ(symlink("file", path("file-link").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string const sock_name = path("sock");
  ASSERT_LT(sock_name.size(), sizeof address.sun_path);
  strcpy(address.sun_path, sock_name.c_str());
  // Binding is what creates the socket's name in the file system. The length was checked above so
  // that strcpy has room for the name and its terminating null.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  // A reader that stays for the whole test, so that this FIFO can be opened.
  int reader = open(path("read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  struct Case {
    char const *label;
    std::string name;
    bool opened;
    bool not_regular;
    int error;
  };
  // A non-blocking open for writing fails with ENXIO on a FIFO without a reader and on a socket,
  // yet both must come back as EINVAL with not_regular set, like the kinds that do open. A
  // directory is refused by the open itself, so it keeps EISDIR and the flag stays false.
  Case const cases[] = {
      {"FIFO without a reader", path("fifo"), false, true, EINVAL},
      {"link to a FIFO without a reader", path("fifo-link"), false, true, EINVAL},
      {"FIFO with a reader", path("read-fifo"), false, true, EINVAL},
      {"character device", "/dev/null", false, true, EINVAL},
      {"socket", sock_name, false, true, EINVAL},
      {"directory", path("dir"), false, false, EISDIR},
      {"link to a regular file", path("file-link"), true, false, 0},
  };
  for (Case const &c : cases) {
    OpenOutcome const outcome = open_in_child(c.name);
    EXPECT_FALSE(outcome.waited) << c.label << ": the open waited for a reader";
    EXPECT_EQ(outcome.opened, c.opened) << c.label;
    EXPECT_EQ(outcome.not_regular, c.not_regular) << c.label;
    EXPECT_EQ(outcome.error, c.error) << c.label << ": " << strerror(outcome.error);
  }
  char byte;
  // An empty FIFO with no writer left reads as end of file, 0. A stray byte would give 1, and a
  // writer still holding it open would give -1.
  EXPECT_EQ(read(reader, &byte, 1), 0) << "something was written to the FIFO";
  close(reader);
  close(sock);
}

// The kernel hands out the lowest free number, so with standard input closed a plain open would
// return 0. A log on descriptor 1 or 2 would then receive ordinary output and messages between its
// lines.
TEST_F(MetalogFileTest, DescriptorIsNeverAStandardStream) {
  struct Case {
    char const *label;
    int n_closed;  // descriptors 0 .. n_closed - 1 are closed
  };
  Case const cases[] = {
      {"standard input closed", 1},
      {"all three standard streams closed", 3},
  };
  for (Case const &c : cases) {
    std::string const log = path("metalog");
    ChildResult child = run_in_child([&]() -> int {
      for (int fd = 0; fd < c.n_closed; fd++)
        close(fd);
      int fd = open_log(log);
      CHILD_CHECK(fd > STDERR_FILENO);
      CHILD_CHECK(metalog_append(fd, "line\n", 5) == 0);
      return 0;
    });
    EXPECT_EQ(child.status, 0) << c.label << ": " << child.notes;
  }
}

TEST_F(MetalogFileTest, FailedAppendLeavesNoPartialLine) {
  std::string const log = path("metalog");
  ChildResult child = run_in_child([&]() -> int {
    int fd = open_log(log);
    CHILD_CHECK(fd >= 0);
    CHILD_CHECK(metalog_append(fd, "first\n", 6) == 0);
    // A file-size limit lets the next line in only part of the way.
    signal(SIGXFSZ, SIG_IGN);
    // "first" and its newline take 6 bytes, so only 94 of the next 301 fit before the write fails
    // with EFBIG. With SIGXFSZ at its default the signal would end the child before that.
    struct rlimit limit = {100, 100};
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    std::string const long_line = std::string(300, 'x') + "\n";
    errno = 0;
    CHILD_CHECK(metalog_append(fd, long_line.data(), long_line.size()) == -1);
    CHILD_CHECK(errno == EFBIG);
    // Succeeds only if the partial line was taken away: with those 94 bytes still there the file
    // would be at its limit of 100, while without them it grows to just 13.
    CHILD_CHECK(metalog_append(fd, "second\n", 7) == 0);
    return 0;
  });
  EXPECT_EQ(child.status, 0) << child.notes;
  EXPECT_EQ(read_file(log), "first\nsecond\n");
}

TEST(MetalogAppend, BadDescriptorFailsWithErrno) {
  // Cleared so that EBADF can only come from this call.
  errno = 0;
  EXPECT_EQ(metalog_append(-1, "x\n", 2), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
