#include "metalog.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "scratch.h"

namespace {

// An id no user or group has.
constexpr unsigned kUnknownId = 2147483646;

std::string take(char *text) {
  std::string result = text ? text : "(null)";
  free(text);
  return result;
}

std::vector<std::string> split(std::string const &text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string::npos)
      return pieces;
    start = end + 1;
  }
}

std::string read_file(std::string const &name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(MetalogPath, NamesAreMadeAbsoluteNormalisedAndRelativeToDestdir) {
  struct Case {
    char const *name;
    char const *start_dir;
    char const *destdir;
    char const *path;
  };
  Case const cases[] = {
      // No destdir: relative to the root.
      {"a", "/work/s", nullptr, "./work/s/a"},
      {"./a//b/./c", "/work/s", nullptr, "./work/s/a/b/c"},
      {"/usr/bin/prog", "/work/s", nullptr, "./usr/bin/prog"},
      {"/usr/bin/", "/work/s", nullptr, "./usr/bin"},
      {"//usr///bin/.", "/work/s", nullptr, "./usr/bin"},
      {"/", "/work/s", nullptr, "."},
      {".", "/work/s", nullptr, "./work/s"},
      {"../x/..", "/work/s", nullptr, "./work/s/../x/.."},
      {"a", "/", nullptr, "./a"},
      {"a", "/work/s/", nullptr, "./work/s/a"},
      {"/usr/bin/prog", "/work/s", "/", "./usr/bin/prog"},
      // Inside a destdir.
      {"/stage/usr/bin/prog", "/work", "/stage", "./usr/bin/prog"},
      {"/stage//usr/./lib/", "/work", "/stage", "./usr/lib"},
      {"usr/f", "/stage", "/stage", "./usr/f"},
      {"/stage/a", "/work", "/stage/", "./a"},
      {"/stage/a", "/work", "//stage/./", "./a"},
      {"/stage/a", "/work", "stage", "/stage/a"},
      {"/work/stage/a", "/work", "stage", "./a"},
      // The destdir itself.
      {"/stage", "/work", "/stage", "."},
      {"/stage/", "/work", "/stage", "."},
      {"/stage/.", "/work", "/stage//", "."},
      // Outside it: the absolute name.
      {"/stagex/f", "/work", "/stage", "/stagex/f"},
      {"/other//f", "/work", "/stage", "/other/f"},
      {"f", "/work", "/stage", "/work/f"},
      {"/", "/work", "/stage", "/"},
      {"/stage/../etc/f", "/work", "/stage", "./../etc/f"},
      // No start directory: relative names are taken as they stand.
      {"a/b", nullptr, nullptr, "./a/b"},
      {"./a//b/./c", nullptr, nullptr, "./a/b/c"},
      {"./a", nullptr, "/stage", "./a"},
      {".", nullptr, nullptr, "."},
      {"./", nullptr, nullptr, "."},
      {"/abs/x", nullptr, nullptr, "./abs/x"},
      {"/stage/x", nullptr, "/stage", "./x"},
  };
  for (Case const &c : cases) {
    EXPECT_EQ(take(metalog_path(c.name, c.start_dir, c.destdir)), c.path)
        << "name " << c.name << ", start " << (c.start_dir ? c.start_dir : "(null)") << ", destdir "
        << (c.destdir ? c.destdir : "(null)");
  }
}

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
  if (getpwuid(kUnknownId) || getgrgid(kUnknownId))
    GTEST_SKIP() << "uid or gid " << kUnknownId << " is known here";
  std::string const unknown_user = "uid=" + std::to_string(kUnknownId);
  std::string const unknown_group = "gid=" + std::to_string(kUnknownId);

  std::string const zero_digest(64, '0');
  std::string counting_digest;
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
    bool counting;  // the digest bytes 0, 8, 16, ...; otherwise all zero
    std::vector<std::string> fields;
  };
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
    ASSERT_FALSE(line.empty()) << c.label;
    EXPECT_EQ(line.back(), '\n') << c.label;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.label << ": one line only";
    std::vector<std::string> const fields = split(line.substr(0, line.size() - 1), ' ');
    EXPECT_EQ(fields.size(), c.fields.size()) << c.label << ": " << line;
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

ParsedLine parse_line(std::string const &line) {
  ParsedLine parsed;
  std::vector<std::string> fields = split(line, ' ');
  parsed.path = fields[0];
  if (parsed.path.empty())
    parsed.problem = "empty path";
  for (size_t i = 1; i < fields.size(); i++) {
    size_t equals = fields[i].find('=');
    if (equals == std::string::npos || equals == 0) {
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
  char head[32];
  snprintf(head, sizeof head, "./p%02d/n%03d/", p, i);
  return head + std::string(*pad_len, 'x');
}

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
      close(start_gate[1]);
      char byte;
      if (read(start_gate[0], &byte, 1) != 0)
        _exit(2);
      int fd = metalog_open(log.c_str());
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
        entry.mtime = {p, i};
        char *line = metalog_line(line_path.c_str(), &entry);
        if (metalog_append(fd, line, strlen(line)) != 0)
          _exit(4);
        free(line);
      }
      _exit(close(fd) == 0 ? 0 : 5);
    }
    children.push_back(pid);
  }
  close(start_gate[0]);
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
  ASSERT_EQ(lines.back(), "");
  lines.pop_back();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kProcesses * kLines));

  std::vector<std::string> const keys = {"type", "uname", "gname",       "mode",
                                         "size", "time",  "sha256digest"};
  std::vector<int> seen(kProcesses * kLines, 0);
  int n_bad = 0;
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
    if (problem.empty() && (sscanf(parsed.path.c_str(), "./p%2d/n%3d/%n", &p, &i, &consumed) != 2 ||
                            consumed != 11 || p < 0 || p >= kProcesses || i < 0 || i >= kLines))
      problem = "path not from a writer: " + parsed.path.substr(0, 40);
    if (problem.empty()) {
      size_t pad_len;
      std::string const expected_path = parallel_path(p, i, &pad_len);
      char expected_time[32];
      snprintf(expected_time, sizeof expected_time, "%d.%09d", p, i);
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
  EXPECT_GT(n_long, 1000) << "too few lines longer than a page to test";
}

TEST_F(MetalogFileTest, OpenCreatesWithMode0644AndAppendsToExistingContent) {
  std::string const log = path("metalog");
  ChildResult child = run_in_child([&]() -> int {
    umask(022);
    int fd = metalog_open(log.c_str());
    CHILD_CHECK(fd >= 0);
    CHILD_CHECK(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    CHILD_CHECK((fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY);
    CHILD_CHECK(metalog_append(fd, "one\n", 4) == 0);
    CHILD_CHECK(close(fd) == 0);
    fd = metalog_open(log.c_str());
    CHILD_CHECK(fd >= 0);
    CHILD_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    CHILD_CHECK(metalog_append(fd, "two\n", 4) == 0);
    CHILD_CHECK(close(fd) == 0);
    return 0;
  });
  EXPECT_EQ(child.status, 0) << child.notes;
  EXPECT_EQ(mode_of(log), 0644);
  EXPECT_EQ(read_file(log), "one\ntwo\n");
}

TEST_F(MetalogFileTest, OpenFailureReportsErrno) {
  errno = 0;
  EXPECT_EQ(metalog_open(path("missing/metalog").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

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
      int fd = metalog_open(log.c_str());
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
    int fd = metalog_open(log.c_str());
    CHILD_CHECK(fd >= 0);
    CHILD_CHECK(metalog_append(fd, "first\n", 6) == 0);
    // A file-size limit lets the next line in only part of the way.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100, 100};
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    std::string const long_line = std::string(300, 'x') + "\n";
    errno = 0;
    CHILD_CHECK(metalog_append(fd, long_line.data(), long_line.size()) == -1);
    CHILD_CHECK(errno == EFBIG);
    CHILD_CHECK(metalog_append(fd, "second\n", 7) == 0);
    return 0;
  });
  EXPECT_EQ(child.status, 0) << child.notes;
  EXPECT_EQ(read_file(log), "first\nsecond\n");
}

TEST(MetalogAppend, BadDescriptorFailsWithErrno) {
  errno = 0;
  EXPECT_EQ(metalog_append(-1, "x\n", 2), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
