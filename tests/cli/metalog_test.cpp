// --metalog, --destdir and --unprivileged: one line in the metalog for each
// placed file and each directory made, with its name relative to the staging
// directory, its owner, group, mode and (for files) size, time and digest;
// lines from parallel runs never mix.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <latch>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "mtree_field.h"
#include "safety.h"

namespace {

// NAME as a metalog writes it: the escaped bytes as a backslash and three
// octal digits.
std::string escaped(std::string const &name) {
  std::string text;
  for (char ch : name) {
    // Where char is signed, the byte 0xc3 would reach snprintf as a negative int and print as a
    // long octal number; as unsigned it gives "\303".
    unsigned char const byte = static_cast<unsigned char>(ch);
    if (is_escaped(byte)) {
      // Room for the backslash, three digits and the closing NUL; no byte needs more than three
      // digits, as 255 is 377 in octal.
      char code[5];
      snprintf(code, sizeof code, "\\%03o", byte);
      text += code;
    } else {
      text += ch;
    }
  }
  return text;
}

// One line of a metalog taken apart: the name and the key=value fields in
// their order.
struct Entry {
  std::string raw;   // the line without its newline
  std::string name;  // unescaped
  // Kept as a list, not a map, because expect_entry compares the fields by position and a repeated
  // key must stay visible.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string problem;  // why the line is not well formed, or ""
};

// Splits LINE at every single space and unescapes the parts afterwards, so an escaped space
// ("\040") does not end a word. Two spaces in a row, or one at the end of the line, give an empty
// word, which is reported as a bad field. Parsing stops at the first problem, and the fields read
// until then stay in the entry.
Entry parse_line(std::string const &line) {
  Entry entry;
  entry.raw = line;
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    size_t const space = line.find(' ', start);
    // Without a further space the length is npos, and substr takes the rest of the line.
    words.push_back(line.substr(start, space == std::string::npos ? space : space - start));
    if (space == std::string::npos)
      break;
    start = space + 1;
  }
  // words[0] exists even for an empty line, since the loop stores a word before it tests for the
  // end; such a line is reported as "bad name ''".
  if (words[0].empty() || !unescape_field(words[0], &entry.name)) {
    entry.problem = "bad name '" + words[0] + "'";
    return entry;
  }
  for (size_t i = 1; i < words.size(); i++) {
    // Only the first '=' separates, so a value may contain more of them. The key is kept as
    // written and only the value is unescaped.
    size_t const equals = words[i].find('=');
    std::string value;
    if (equals == std::string::npos || equals == 0 ||
        !unescape_field(words[i].substr(equals + 1), &value)) {
      entry.problem = "bad field '" + words[i] + "'";
      return entry;
    }
    entry.fields.emplace_back(words[i].substr(0, equals), value);
  }
  return entry;
}

// The lines of TEXT, which must end with a newline (else a problem is noted).
std::vector<Entry> parse_metalog(std::string const &text, std::string *problem) {
  std::vector<Entry> entries;
  // Cleared first, so a caller may pass the same string again and find only this call's problem in
  // it.
  problem->clear();
  if (!text.empty() && text.back() != '\n')
    *problem = "the last line has no newline";
  size_t start = 0;
  while (start < text.size()) {
    // A last line without its newline is parsed all the same, so that it can be shown in the
    // failure message.
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    entries.push_back(parse_line(text.substr(start, end - start)));
    // Steps over the newline. For "a\nb\n" the lines start at 0 and 2, then start is 4, the size
    // of the text, and the loop ends without an extra empty entry.
    start = end + 1;
  }
  return entries;
}

// Resolves links and ".." through the file system, so PATH has to exist already; if it cannot be
// resolved, it comes back unchanged.
std::string real_name(std::string const &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// The owner field for UID: "uname=NAME", or "uid=N" when the system has no
// name for it; likewise for groups.
std::pair<std::string, std::string> user_field(uid_t uid) {
  // The record lies in static storage that a later lookup may overwrite; the name is copied into
  // the returned pair before that can happen.
  struct passwd *user = getpwuid(uid);
  if (user == nullptr)
    return {"uid", std::to_string(uid)};
  return {"uname", user->pw_name};
}

// Kept apart from user_field because one number may have different names as a user and as a group.
std::pair<std::string, std::string> group_field(gid_t gid) {
  struct group *group = getgrgid(gid);
  if (group == nullptr)
    return {"gid", std::to_string(gid)};
  return {"gname", group->gr_name};
}

class Metalog : public SafetyTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base's SetUp only returns from that function; the macro makes this
    // one stop as well.
    ASSERT_NO_FATAL_FAILURE(SafetyTest::SetUp());
    sha256sum_ = find_program("sha256sum");
    if (sha256sum_.empty())
      std::cerr << "sha256sum is not installed: digests are checked only for their form\n";
  }

  // The lines of the metalog REL into *ENTRIES, which must end with a newline.
  // True when there are N of them; otherwise a failure shows the file.
  bool read_metalog(std::string const &rel, size_t n, std::vector<Entry> *entries) {
    std::string const text = read_file(rel);
    std::string problem;
    *entries = parse_metalog(text, &problem);
    EXPECT_EQ(problem, "") << rel;
    if (entries->size() == n)
      return true;
    ADD_FAILURE() << entries->size() << " lines instead of " << n << ":\n" << text;
    return false;
  }

  // The names the lines of the metalog REL record, in order.
  std::vector<std::string> metalog_names(std::string const &rel) {
    std::string problem;
    std::vector<Entry> const entries = parse_metalog(read_file(rel), &problem);
    EXPECT_EQ(problem, "") << rel;
    std::vector<std::string> names;
    for (auto const &entry : entries)
      names.push_back(entry.name);
    return names;
  }

  // The SHA-256 digest of file REL in lower-case hex, or "" without sha256sum.
  std::string digest_of(std::string const &rel) {
    // The empty result is passed on through fields_for to expect_entry, which then checks only
    // that the digest looks like one.
    if (sha256sum_.empty())
      return "";
    RunOptions options;
    options.program = sha256sum_;
    RunResult r = run({"--", path(rel)}, options);
    EXPECT_EQ(r.status, 0) << "sha256sum " << rel << ": " << r.err;
    // A name with a backslash or newline makes it start its line with '\'.
    size_t const start = r.out.rfind('\\', 0) == 0 ? 1 : 0;
    // The digest is 64 hex digits long; the file name that follows it is cut off.
    return r.out.substr(start, 64);
  }

  // The fields expected on the line for REL (a file or directory in the
  // scratch directory) with MODE, owned as USER and GROUP say.
  std::vector<std::pair<std::string, std::string>> fields_for(
      std::string const &rel, std::string const &mode, std::pair<std::string, std::string> user,
      std::pair<std::string, std::string> group) {
    // Size and time come from the file as it is now, so call this after the run and before
    // anything changes the file. MODE and the owner come from the caller instead: the mode's
    // spelling is part of what is tested, and with --unprivileged the recorded ids differ from the
    // real ones.
    struct stat st = stat_of(rel);
    bool const is_file = S_ISREG(st.st_mode);
    // The order of this list is the order the metalog line must have.
    std::vector<std::pair<std::string, std::string>> fields = {
        {"type", is_file ? "file" : "dir"}, user, group, {"mode", mode}};
    // A directory's line ends after the mode; size, time and digest belong to files alone.
    if (!is_file)
      return fields;
    char time[64];
    // The nanoseconds are padded to nine digits: 2000 s and 5 ns read "2000.000000005", where an
    // unpadded 5 would look like half a second.
    snprintf(time, sizeof time, "%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec),
             static_cast<long>(st.st_mtim.tv_nsec));
    fields.emplace_back("size", std::to_string(st.st_size));
    fields.emplace_back("time", time);
    fields.emplace_back("sha256digest", digest_of(rel));
    return fields;
  }

  // Expect ENTRY to be the well-formed line for NAME with FIELDS (a digest
  // field with an empty value is checked only for its form). WHAT names the
  // case.
  void expect_entry(Entry const &entry, std::string const &name,
                    std::vector<std::pair<std::string, std::string>> const &fields,
                    std::string const &what) {
    // Adds the case and the raw line to every failure reported below, so the checks need not
    // repeat them.
    SCOPED_TRACE(what + ": line '" + entry.raw + "'");
    // A line that failed to parse has incomplete fields, so comparing them would only add noise.
    // The assertion leaves this function alone; the calling test goes on.
    ASSERT_EQ(entry.problem, "");
    // Compares the name as it is spelled in the file. The next check, on the unescaped name, would
    // not show which spelling was used.
    EXPECT_EQ(entry.raw.substr(0, entry.raw.find(' ')), escaped(name));
    EXPECT_EQ(entry.name, name);
    // Fatal because the loop uses the same index for both lists and would run past the end of a
    // shorter entry.
    ASSERT_EQ(entry.fields.size(), fields.size());
    for (size_t i = 0; i < fields.size(); i++) {
      EXPECT_EQ(entry.fields[i].first, fields[i].first) << "field " << i + 1;
      // No digest to compare with: 64 characters, all of them lower-case hex digits, is all that
      // can be asked.
      if (fields[i].first == "sha256digest" && fields[i].second.empty()) {
        std::string const &digest = entry.fields[i].second;
        EXPECT_EQ(digest.size(), 64u) << digest;
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
      } else {
        EXPECT_EQ(entry.fields[i].second, fields[i].second) << "field " << entry.fields[i].first;
      }
    }
  }

  // Run the program with ARGS through a shell that notes its process id, and
  // watch it: should it sleep waiting for a reader of the FIFO named FIFO, it
  // is let go by opening the FIFO for reading, and *WAITED is set.
  RunResult run_watching_fifo(std::vector<std::string> const &args, std::string const &fifo,
                              bool *waited) {
    unlink(path("pid").c_str());
    std::atomic<bool> done{false};
    RunResult result;
    std::thread program([&] {
      result = run_noting_pid(args);
      done = true;
    });
    *waited = false;
    wait_until([&] {
      if (done)
        return true;
      std::string const pid = read_file("pid");
      if (pid.find('\n') == std::string::npos)
        return false;
      std::ifstream channel("/proc/" + pid.substr(0, pid.find('\n')) + "/wchan");
      std::string name;
      std::getline(channel, name);
      *waited = name == "wait_for_partner";
      return *waited;
    });
    int reader = -1;
    if (!done)
      reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    program.join();
    if (reader >= 0)
      close(reader);
    unlink(path("pid").c_str());
    return result;
  }

  std::string sha256sum_;
};

// Whether another process waits for a lock on the file with status SB, as
// /proc/locks shows it: "N: -> FLOCK ADVISORY WRITE PID MAJOR:MINOR:INODE ...".
bool lock_is_awaited(struct stat const &sb) {
  // Device numbers in hex and the inode in decimal, as /proc/locks prints them: device 8:1 and
  // inode 12 give " 08:01:12 ". The spaces on both sides keep inode 12 from matching 123.
  char file_id[64];
  snprintf(file_id, sizeof file_id, " %02x:%02x:%ju ", major(sb.st_dev), minor(sb.st_dev),
           static_cast<uintmax_t>(sb.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // The arrow marks a process that waits; the line of the lock's holder has none and must not
    // count. The space added to the line lets the id match at its very end too.
    if (line.find(" -> FLOCK ") != std::string::npos &&
        (line + " ").find(file_id) != std::string::npos)
      return true;
  }
  return false;
}

// A line the test expects: NAME after unescaping, with "@" standing for the
// resolved name of the case's directory; FILE the file or directory it
// describes, relative to the case's directory; MODE as it should read.
struct Expected {
  // Null here and in FILE makes the test use its odd name instead, which is a std::string built
  // when the test runs.
  char const *name;
  char const *file;
  char const *mode;
};

std::string expand(std::string text, std::string const &dir) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
    text.replace(at, 1, dir);
  return text;
}

TEST_F(Metalog, RecordsEachPlacedFileAndCreatedDirectory) {
  std::string const odd_name = "a b\nc#d\\e\xc3\xa9";
  struct Case {
    char const *name;
    std::vector<std::string> dirs;  // made first, in the case's directory
    std::vector<std::string> args;  // "@" stands for the case's directory
    bool identical;                 // root/prog holds src's content, mode 0755, first
    std::vector<Expected> lines;
    std::string err = "";  // "@" stands for the case's directory
  } const cases[] = {
      {"file below the staging directory",
       {"root", "root/usr", "root/usr/bin"},
       {"--metalog=m", "--destdir=root", "src", "root/usr/bin/prog"},
       false,
       {{"./usr/bin/prog", "root/usr/bin/prog", "0755"}}},
      {"file with a mode",
       {"root"},
       {"--metalog=m", "--destdir=root", "-m", "644", "src", "root/prog"},
       false,
       {{"./prog", "root/prog", "0644"}}},
      {"file with the set-user-ID bit",
       {"root"},
       {"--metalog=m", "--destdir=root", "-m", "4755", "src", "root/prog"},
       false,
       {{"./prog", "root/prog", "04755"}}},
      {"two files into a directory",
       {"root", "root/d"},
       {"--metalog=m", "--destdir=root", "-t", "root/d", "src", "src2"},
       false,
       {{"./d/src", "root/d/src", "0755"}, {"./d/src2", "root/d/src2", "0755"}}},
      {"directory with its ancestors",
       {"root"},
       {"--metalog=m", "--destdir=root", "-d", "-m", "700", "root/a/b/c"},
       false,
       {{"./a", "root/a", "0755"},
        {"./a/b", "root/a/b", "0755"},
        {"./a/b/c", "root/a/b/c", "0700"}}},
      {"existing directories: only the final ones",
       {"root", "root/usr"},
       {"--metalog=m", "--destdir=root", "-d", "root/usr", "root/usr/share"},
       false,
       {{"./usr", "root/usr", "0755"}, {"./usr/share", "root/usr/share", "0755"}}},
      {"the staging directory itself",
       {"root"},
       {"--metalog=m", "--destdir=root", "-d", "root"},
       false,
       {{".", "root", "0755"}}},
      {"leading directories, then the file",
       {"root"},
       {"--metalog=m", "--destdir=root", "-D", "src", "root/x/y/f"},
       false,
       {{"./x", "root/x", "0755"},
        {"./x/y", "root/x/y", "0755"},
        {"./x/y/f", "root/x/y/f", "0755"}}},
      {"name with a space, a newline, '#', '\\' and other bytes",
       {"root"},
       {"--metalog=m", "--destdir=root", "src", "root/" + odd_name},
       false,
       {{nullptr, nullptr, "0755"}}},  // filled in below
      {"name with the pattern characters '*', '?' and '['",
       {"root"},
       {"--metalog=m", "--destdir=root", "src", "root/lib*?[1].so"},
       false,
       {{"./lib*?[1].so", "root/lib*?[1].so", "0755"}}},
      {"a staging directory named through '..'",
       {"root", "root/usr"},
       {"--metalog=m", "--destdir=root/usr/..", "src", "root/prog"},
       false,
       {{"./prog", "root/prog", "0755"}}},
      {"directories named through '..'",
       {"root"},
       {"--metalog=m", "--destdir=root", "-d", "root/a/../b"},
       false,
       {{"./a", "root/a", "0755"}, {"./b", "root/b", "0755"}}},
      {"no staging directory: relative to the root",
       {},
       {"--metalog=m", "src", "prog"},
       false,
       {{".@/prog", "prog", "0755"}}},
      {"staging directory and name not in normal form",
       {"root", "root/usr", "root/usr/bin"},
       {"--metalog=m", "--destdir=./root//", "src", "root//usr/./bin/prog"},
       false,
       {{"./usr/bin/prog", "root/usr/bin/prog", "0755"}}},
      {"absolute staging directory and name",
       {"root"},
       {"--metalog=m", "--destdir=@/root", "src", "@/root/prog"},
       false,
       {{"./prog", "root/prog", "0755"}}},
      {"stripped file: the digest of what the strip program left",
       {"root"},
       {"--metalog=m", "--destdir=root", "-s", "--strip-program=@/stripper", "src", "root/prog"},
       false,
       {{"./prog", "root/prog", "0755"}}},
      {"large file: hashed in a second thread while it is copied",
       {"root"},
       {"--metalog=m", "--destdir=root", "big", "root/big"},
       false,
       {{"./big", "root/big", "0755"}}},
      {"compare leaves an identical file alone, and records it",
       {"root"},
       {"--metalog=m", "--destdir=root", "-C", "src", "root/prog"},
       true,
       {{"./prog", "root/prog", "0755"}}},
  };
  std::pair<std::string, std::string> const user = user_field(getuid());
  std::pair<std::string, std::string> const group = group_field(getgid());
  int row = 0;
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    std::string const dir = "row" + std::to_string(row++);
    make_dir(dir);
    std::string const top = real_name(path(dir));
    write_file(dir + "/src", "the program", 0644);
    write_file(dir + "/src2", "another program", 0644);
    write_file(dir + "/stripper", "#!/bin/sh\necho stripped > \"$1\"\n", 0755);
    // Past the size from which a digest is made in a second thread, and no
    // whole number of its blocks.
    if (std::find(c.args.begin(), c.args.end(), "big") != c.args.end())
      write_file(dir + "/big", pattern(9 * (1 << 20) + 123), 0644);
    for (auto const &d : c.dirs)
      make_dir(dir + "/" + d);
    FileState identical_before;
    if (c.identical) {
      write_file(dir + "/root/prog", "the program", 0755);
      pin(dir + "/root/prog");
      identical_before = state_of(dir + "/root/prog");
    }
    std::vector<std::string> args;
    for (auto const &arg : c.args)
      args.push_back(expand(arg, top));
    RunOptions options;
    options.cwd = path(dir);
    options.umask = 022;
    RunResult r = run(args, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expand(c.err, top));
    if (c.identical)
      expect_unchanged(dir + "/root/prog", identical_before, c.name);
    if (!exists(dir + "/m")) {
      ADD_FAILURE() << "no metalog";
      continue;
    }
    EXPECT_EQ(mode_of(dir + "/m"), 0644u);

    std::vector<Entry> entries;
    if (!read_metalog(dir + "/m", c.lines.size(), &entries))
      continue;
    for (size_t i = 0; i < c.lines.size(); i++) {
      Expected const &line = c.lines[i];
      std::string const name = line.name != nullptr ? expand(line.name, top) : "./" + odd_name;
      std::string const file = line.file != nullptr ? line.file : "root/" + odd_name;
      expect_entry(entries[i], name, fields_for(dir + "/" + file, line.mode, user, group),
                   "line " + std::to_string(i + 1));
    }
  }
}

TEST_F(Metalog, AppendsToAnExistingMetalog) {
  make_dir("root");
  write_file("src", "the program", 0644);
  write_file("m", "./earlier type=dir uname=root gname=root mode=0755\n", 0600);
  RunResult r = run({"--metalog=m", "--destdir=root", "src", "root/prog"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::vector<Entry> entries;
  ASSERT_TRUE(read_metalog("m", 2u, &entries));
  EXPECT_EQ(entries[0].raw, "./earlier type=dir uname=root gname=root mode=0755");
  expect_entry(entries[1], "./prog",
               fields_for("root/prog", "0755", user_field(getuid()), group_field(getgid())),
               "appended line");
  // An existing metalog keeps its mode.
  EXPECT_EQ(mode_of("m"), 0600u);
}

TEST_F(Metalog, StagingDirectoryReachedThroughALinkIsItsRealLocation) {
  make_dir("real");
  make_dir("real/usr");
  ASSERT_EQ(symlink("real", path("stage").c_str()), 0);
  write_file("src", "the program", 0644);
  // The file is named through the link, the staging directory by its real
  // name, and the other way round.
  for (auto const &[destdir, dst] :
       {std::pair<char const *, char const *>{"stage", "real/usr/a"}, {"real", "stage/usr/b"}}) {
    SCOPED_TRACE(destdir);
    ASSERT_TRUE(remove_tree(path("m")));
    RunResult r = run({"--metalog=m", std::string("--destdir=") + destdir, "src", dst});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::vector<Entry> entries;
    ASSERT_TRUE(read_metalog("m", 1, &entries));
    std::string const name = dst;
    EXPECT_EQ(entries[0].name, "./usr/" + name.substr(name.rfind('/') + 1));
  }
}

// With --destdir, a file or directory whose real location is outside the
// staging directory (by its name, or through a link in the staging directory
// that leads out of it) is refused before anything there changes: no file,
// no directory, no line; the other operands go on.
TEST_F(Metalog, DestinationOutsideTheStagingDirectoryIsRefused) {
  struct Case {
    char const *name;
    std::vector<std::string> args;
    std::string err;                  // "@" stands for the case's directory
    std::vector<std::string> lines;   // names recorded
    std::vector<std::string> absent;  // left unmade
  } const cases[] = {
      {"file outside the staging directory",
       {"src", "other/prog"},
       "tarvel: '@/other/prog' lies outside the destdir 'root'\n",
       {},
       {}},
      {"a name that only starts like the staging directory",
       {"src", "rootx/prog"},
       "tarvel: '@/rootx/prog' lies outside the destdir 'root'\n",
       {},
       {"rootx/prog"}},
      {"a name that leaves the staging directory through '..'",
       {"src", "root/usr/../../esc"},
       "tarvel: '@/esc' lies outside the destdir 'root'\n",
       {},
       {"esc"}},
      {"file through a link that leads out",
       {"-b", "src", "root/usr/lib/prog"},
       "tarvel: '@/other/prog' lies outside the destdir 'root'\n",
       {},
       {"other/prog~"}},
      {"files into a directory through a link that leads out",
       {"-t", "root/usr/lib", "src", "src"},
       "tarvel: '@/other/src' lies outside the destdir 'root'\n"
       "tarvel: '@/other/src' lies outside the destdir 'root'\n",
       {},
       {"other/src"}},
      {"-d on a link that leads out, then a directory inside",
       {"-d", "-m", "755", "root/usr/lib", "root/usr/ok"},
       "tarvel: '@/other' lies outside the destdir 'root'\n",
       {"./usr/ok"},
       {}},
      {"-d below a link that leads out",
       {"-d", "root/usr/lib/x/y"},
       "tarvel: '@/other/x/y' lies outside the destdir 'root'\n",
       {},
       {"other/x"}},
      {"-d through '..' past a directory it would make",
       {"-d", "root/a/../../esc"},
       "tarvel: '@/esc' lies outside the destdir 'root'\n",
       {},
       {"root/a", "esc"}},
      {"-D below a link that leads out",
       {"-D", "src", "root/usr/lib/x/y"},
       "tarvel: '@/other/x' lies outside the destdir 'root'\n",
       {},
       {"other/x"}},
  };
  int row = 0;
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    std::string const dir = "refused" + std::to_string(row++);
    make_dir(dir);
    make_dir(dir + "/root");
    make_dir(dir + "/root/usr");
    make_dir(dir + "/rootx");
    make_dir(dir + "/other", 0700);
    std::string const top = real_name(path(dir));
    ASSERT_EQ(symlink((top + "/other").c_str(), path(dir + "/root/usr/lib").c_str()), 0);
    write_file(dir + "/src", "the program", 0644);
    write_file(dir + "/other/prog", "the system's program", 0755);
    FileState const other_before = state_of(dir + "/other");
    FileState const prog_before = state_of(dir + "/other/prog");
    std::vector<std::string> args = {"--metalog=m", "--destdir=root"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options;
    options.cwd = path(dir);
    RunResult r = run(args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expand(c.err, top));
    expect_unchanged(dir + "/other", other_before, "the directory outside");
    expect_unchanged(dir + "/other/prog", prog_before, "the file outside");
    EXPECT_EQ(names_in(dir + "/other"), std::vector<std::string>{"prog"});
    for (auto const &name : c.absent)
      EXPECT_FALSE(exists(dir + "/" + name)) << name;
    EXPECT_EQ(metalog_names(dir + "/m"), c.lines) << read_file(dir + "/m");
  }
}

// The staging directory's own missing ancestors are made on the way to it
// with -D, but they are no part of the package: they get no line. Existing
// directories outside it on the way in, through a link that leads into it,
// are no reason to refuse either.
TEST_F(Metalog, DirectoriesOnTheWayToTheStagingDirectoryGetNoLine) {
  write_file("src", "the program", 0644);
  make_dir("outside");
  ASSERT_EQ(symlink("../build/stage", path("outside/to-stage").c_str()), 0);
  struct Case {
    char const *name;
    char const *dst;
    std::vector<std::string> lines;
  } const cases[] = {
      {"missing ancestors of the staging directory",
       "build/stage/bin/prog",
       {".", "./bin", "./bin/prog"}},
      {"a link outside that leads into it", "outside/to-stage/lib/prog", {"./lib", "./lib/prog"}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(remove_tree(path("m")));
    RunResult r = run({"--metalog=m", "--destdir=build/stage", "-D", "src", c.dst});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c.dst), "the program");
    EXPECT_EQ(metalog_names("m"), c.lines) << read_file("m");
  }
}

// -d on a link to a directory acts on the directory the link leads to, and
// the line records that directory by its real location and with its mode,
// not the link's own status (0777).
TEST_F(Metalog, DirectoryThroughALinkIsRecordedAsTheDirectory) {
  make_dir("root");
  make_dir("root/usr");
  make_dir("root/usr/lib64", 0700);
  ASSERT_EQ(symlink("lib64", path("root/usr/lib").c_str()), 0);
  RunResult r = run({"--metalog=m", "--destdir=root", "-d", "-m", "755", "root/usr/lib"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(mode_of("root/usr/lib64"), 0755u);
  EXPECT_TRUE(S_ISLNK(stat_of("root/usr/lib").st_mode));
  std::vector<Entry> entries;
  ASSERT_TRUE(read_metalog("m", 1, &entries));
  expect_entry(entries[0], "./usr/lib64",
               fields_for("root/usr/lib64", "0755", user_field(getuid()), group_field(getgid())),
               "the directory");
}

// SOURCE_DATE_EPOCH caps every time the metalog records; the file keeps its
// own. A value that is no decimal number of seconds stops the run before
// anything is placed or the metalog is made.
TEST_F(Metalog, SourceDateEpochCapsTheRecordedTimes) {
  struct Case {
    char const *name;
    char const *epoch;
    long long src_sec;  // the source's time, kept by -p; -1: no -p
    long src_nsec;
    char const *recorded;  // "" when it is the file's own time
  } const cases[] = {
      {"a later time is recorded as the epoch", "1000", 2000, 500000000, "1000.000000000"},
      {"a time just past the epoch", "1000", 1000, 1, "1000.000000000"},
      {"an earlier time is kept", "1000", 500, 250000000, ""},
      {"the epoch itself is kept", "1000", 1000, 0, ""},
      {"the time of placing is capped too", "1000", -1, 0, "1000.000000000"},
      {"no epoch: the file's own time", nullptr, 2000, 500000000, ""},
  };
  int row = 0;
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    std::string const dst = "dst" + std::to_string(row++);
    write_file("src", "the program", 0644);
    struct timespec const times[2] = {{c.src_sec, c.src_nsec}, {c.src_sec, c.src_nsec}};
    if (c.src_sec >= 0) {
      ASSERT_EQ(utimensat(AT_FDCWD, path("src").c_str(), times, 0), 0);
    }
    ASSERT_TRUE(remove_tree(path("m")));
    RunOptions options;
    if (c.epoch != nullptr)
      options.env.push_back(std::string("SOURCE_DATE_EPOCH=") + c.epoch);
    std::vector<std::string> args = {"--metalog=m", "--destdir=.", "src", dst};
    if (c.src_sec >= 0)
      args.insert(args.begin(), "-p");
    RunResult r = run(args, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    struct stat const st = stat_of(dst);
    if (c.src_sec >= 0) {
      EXPECT_EQ(st.st_mtim.tv_sec, c.src_sec);
      EXPECT_EQ(st.st_mtim.tv_nsec, c.src_nsec);
    } else {
      EXPECT_GT(st.st_mtim.tv_sec, 1000);
    }
    auto fields = fields_for(dst, "0755", user_field(getuid()), group_field(getgid()));
    for (auto &field : fields) {
      if (field.first == "time" && *c.recorded != '\0')
        field.second = c.recorded;
    }
    std::vector<Entry> entries;
    ASSERT_TRUE(read_metalog("m", 1, &entries));
    expect_entry(entries[0], "./" + dst, fields, "the line");
  }

  for (char const *bad : {"", "12x", "-5", "+5", "1.5", " 5", "99999999999999999999"}) {
    SCOPED_TRACE(std::string("SOURCE_DATE_EPOCH='") + bad + "'");
    RunOptions options;
    options.env.push_back(std::string("SOURCE_DATE_EPOCH=") + bad);
    RunResult r = run({"--metalog=bad-m", "src", "bad-dst"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("tarvel: invalid SOURCE_DATE_EPOCH '") + bad + "'\n");
    EXPECT_FALSE(exists("bad-dst"));
    EXPECT_FALSE(exists("bad-m"));
  }
}

// A tree staged by an ordinary user with --unprivileged becomes a root-owned
// archive through a real mtree reader: bsdtar reads the metalog in the
// staging directory, and the archive holds each entry with the type, mode,
// owner and group the metalog gave it. A destination refused for lying
// outside the staging directory leaves the metalog readable.
TEST_F(Metalog, RealReaderBuildsTheArchiveFromTheMetalog) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to stage the tree as another user";
  std::string const bsdtar = find_program("bsdtar");
  if (bsdtar.empty())
    GTEST_SKIP() << "bsdtar (libarchive-tools) is not installed";
  struct passwd const *owner = getpwuid(1);
  struct group const *group = getgrgid(4);
  if (owner == nullptr || group == nullptr)
    GTEST_SKIP() << "user 1 or group 4 has no name here";
  std::string const owner_name = owner->pw_name;
  std::string const group_name = group->gr_name;

  make_dir("w");
  ASSERT_EQ(chown(path("w").c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  make_dir("w/stage");
  make_dir("w/outside");
  for (char const *dir : {"w/stage", "w/outside"})
    ASSERT_EQ(chown(path(dir).c_str(), kUnprivilegedId, kUnprivilegedId), 0);
  ASSERT_EQ(symlink(real_name(path("w/outside")).c_str(), path("w/stage/lib").c_str()), 0);
  write_owned("w/prog", "the program", 0755, kUnprivilegedId, kUnprivilegedId);
  write_owned("w/conf", "the settings", 0644, kUnprivilegedId, kUnprivilegedId);
  std::string const odd = "etc/app/a b#c.conf";
  std::vector<std::string> const staging = {"--unprivileged", "--metalog=M", "--destdir=stage"};
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string err;
  } const steps[] = {
      {{"-D", "-m", "4755", "prog", "stage/usr/bin/prog"}, 0, ""},
      {{"-D", "-g", group_name, "-m", "640", "conf", "stage/" + odd}, 0, ""},
      {{"-d", "-o", owner_name, "-m", "750", "stage/var/lib/app"}, 0, ""},
      {{"prog", "stage/lib/prog"},
       1,
       "tarvel: '" + real_name(path("w/outside")) + "/prog' lies outside the destdir 'stage'\n"},
  };
  for (auto const &step : steps) {
    std::vector<std::string> args = staging;
    args.insert(args.end(), step.args.begin(), step.args.end());
    SCOPED_TRACE(args.back());
    RunResult r = run(args, as_nobody(path("w")));
    EXPECT_EQ(r.status, step.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, step.err);
  }
  EXPECT_EQ(names_in("w/outside"), std::vector<std::string>{});

  // Type, mode, owner and group of each entry, as bsdtar -tv shows them.
  struct Listed {
    std::string mode, uname, gname, name;
  } const expected[] = {
      {"drwxr-xr-x", "root", "root", "./usr"},
      {"drwxr-xr-x", "root", "root", "./usr/bin"},
      {"-rwsr-xr-x", "root", "root", "./usr/bin/prog"},
      {"drwxr-xr-x", "root", "root", "./etc"},
      {"drwxr-xr-x", "root", "root", "./etc/app"},
      {"-rw-r-----", "root", group_name, "./" + odd},
      {"drwxr-xr-x", "root", "root", "./var"},
      {"drwxr-xr-x", "root", "root", "./var/lib"},
      {"drwxr-x---", owner_name, "root", "./var/lib/app"},
  };
  std::string names;
  std::vector<std::string> expected_entries;
  for (auto const &e : expected) {
    names += e.name + "\n";
    // The archive's directories end in a slash.
    std::string const slash = e.mode[0] == 'd' ? "/" : "";
    expected_entries.push_back(e.mode + " " + e.uname + " " + e.gname + " " + e.name + slash);
  }
  RunOptions reader;
  reader.program = bsdtar;
  reader.cwd = path("w");
  RunResult listed = run({"-tf", "M"}, reader);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out, names);

  reader.cwd = path("w/stage");
  RunResult archived = run({"-cf", path("pkg.tar"), "@" + path("w/M")}, reader);
  EXPECT_EQ(archived.status, 0);
  EXPECT_EQ(archived.out, "");
  EXPECT_EQ(archived.err, "");
  RunResult verbose = run({"-tvf", path("pkg.tar")}, reader);
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(verbose.err, "");
  std::vector<std::string> entries;
  std::istringstream lines(verbose.out);
  for (std::string line; std::getline(lines, line);) {
    // "MODE LINKS UNAME GNAME SIZE MONTH DAY TIME NAME", the name with spaces.
    std::istringstream words(line);
    std::string mode_text, links, uname, gname, size, month, day, time;
    words >> mode_text >> links >> uname >> gname >> size >> month >> day >> time;
    std::string name;
    std::getline(words >> std::ws, name);
    entries.push_back(mode_text + " " + uname + " " + gname + " " + name);
  }
  EXPECT_EQ(entries, expected_entries) << verbose.out;

  make_dir("out");
  reader.cwd = path("out");
  RunResult extracted = run({"-xpf", path("pkg.tar")}, reader);
  EXPECT_EQ(extracted.status, 0);
  EXPECT_EQ(extracted.out, "");
  EXPECT_EQ(extracted.err, "");
  expect_file("out/usr/bin/prog", "the program", 04755, 0, 0, "the set-user-ID program");
  expect_file("out/" + odd, "the settings", 0640, 0, group->gr_gid, "the file with a group");
  struct stat const app = stat_of("out/var/lib/app");
  EXPECT_TRUE(S_ISDIR(app.st_mode));
  EXPECT_EQ(app.st_mode & 07777, 0750u);
  EXPECT_EQ(app.st_uid, owner->pw_uid);
  EXPECT_EQ(app.st_gid, 0u);
}

TEST_F(Metalog, UnprivilegedRecordsOwnerAndGroupWithoutApplyingThem) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  struct Case {
    char const *name;
    std::vector<std::string> args;  // run as the ordinary identity
    char const *file;
    char const *mode;
    std::pair<std::string, std::string> user;  // recorded
    std::pair<std::string, std::string> group;
  } const cases[] = {
      {"owner and group given",
       {"-o", "root", "-g", "root", "-m", "4755", "--metalog=m", "--unprivileged", "--destdir=root",
        "src", "root/prog"},
       "root/prog",
       "04755",
       {"uname", "root"},
       {"gname", "root"}},
      {"none given: user and group 0, as a run as root would leave them",
       {"--metalog=m", "--unprivileged", "--destdir=root", "src", "root/prog"},
       "root/prog",
       "0755",
       user_field(0),
       group_field(0)},
      {"directory, none given",
       {"--metalog=m", "--unprivileged", "--destdir=root", "-d", "root/share"},
       "root/share",
       "0755",
       user_field(0),
       group_field(0)},
      {"directory with the sticky bit",
       {"-o", "root", "-g", "root", "-m", "1777", "--metalog=m", "--unprivileged", "--destdir=root",
        "-d", "root/tmp"},
       "root/tmp",
       "01777",
       {"uname", "root"},
       {"gname", "root"}},
  };
  int row = 0;
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    std::string const dir = "row" + std::to_string(row++);
    make_dir(dir);
    make_dir(dir + "/root");
    write_file(dir + "/src", "the program", 0644);
    for (char const *name : {"", "/root", "/src"})
      ASSERT_TRUE(give_to_unprivileged(path(dir + name)));
    RunResult r = run(c.args, as_nobody(path(dir)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    FileState placed = state_of(dir + "/" + c.file);
    EXPECT_EQ(placed.uid, kUnprivilegedId) << "the owner was applied";
    EXPECT_EQ(placed.gid, kUnprivilegedId) << "the group was applied";
    EXPECT_EQ(placed.mode, std::strtoul(c.mode, nullptr, 8)) << "the mode was not applied";
    if (placed.type == S_IFREG) {
      EXPECT_EQ(placed.content, "the program");
    }

    std::vector<Entry> entries;
    if (!read_metalog(dir + "/m", 1, &entries))
      continue;
    std::string const name = "./" + std::string(c.file).substr(std::string("root/").size());
    expect_entry(entries[0], name, fields_for(dir + "/" + c.file, c.mode, c.user, c.group), c.name);
  }
}

// -o and -g never apply to the leading directories that -d and -D create; a
// run as root would leave them to user and group 0, so that is what
// --unprivileged records for them, whoever the builder is.
TEST_F(Metalog, UnprivilegedLeadingDirectoriesAreRecordedAsUserAndGroup0) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  uid_t const other_user = 54321;
  gid_t const other_group = 54320;
  struct Line {
    char const *name;  // as recorded
    char const *file;  // in the case's directory
    char const *mode;
    std::pair<std::string, std::string> user;
    std::pair<std::string, std::string> group;
  };
  struct Case {
    char const *name;
    std::vector<std::string> args;  // run as the ordinary identity
    std::vector<Line> lines;
  } const cases[] = {
      {"-D: the staging directory and two more, then the file",
       {"-D", "--metalog=m", "--unprivileged", "--destdir=st", "-o", "root", "-g", "root", "-m",
        "644", "src", "st/usr/share/f"},
       {{".", "st", "0755", user_field(0), group_field(0)},
        {"./usr", "st/usr", "0755", user_field(0), group_field(0)},
        {"./usr/share", "st/usr/share", "0755", user_field(0), group_field(0)},
        {"./usr/share/f", "st/usr/share/f", "0644", {"uname", "root"}, {"gname", "root"}}}},
      {"-d: the ancestors, then the operand with -o and -g",
       {"-d", "--metalog=m", "--unprivileged", "--destdir=st", "-o", std::to_string(other_user),
        "-g", std::to_string(other_group), "-m", "750", "st/a/b"},
       {{".", "st", "0755", user_field(0), group_field(0)},
        {"./a", "st/a", "0755", user_field(0), group_field(0)},
        {"./a/b", "st/a/b", "0750", user_field(other_user), group_field(other_group)}}},
  };
  int row = 0;
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    std::string const dir = "row" + std::to_string(row++);
    make_dir(dir);
    write_file(dir + "/src", "the program", 0644);
    for (char const *name : {"", "/src"})
      ASSERT_TRUE(give_to_unprivileged(path(dir + name)));
    RunResult r = run(c.args, as_nobody(path(dir)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::vector<Entry> entries;
    if (!read_metalog(dir + "/m", c.lines.size(), &entries))
      continue;
    for (size_t i = 0; i < c.lines.size(); i++) {
      Line const &line = c.lines[i];
      std::string const file = dir + "/" + line.file;
      // Staged as the builder's own: nothing was given away.
      FileState const staged = state_of(file);
      EXPECT_EQ(staged.uid, kUnprivilegedId) << line.file;
      EXPECT_EQ(staged.gid, kUnprivilegedId) << line.file;
      expect_entry(entries[i], line.name, fields_for(file, line.mode, line.user, line.group),
                   line.file);
    }
  }
}

// An owner or group the system has no name for is recorded by its number, in
// place of the name field.
TEST_F(Metalog, OwnerWithoutANameIsRecordedByNumber) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  uid_t const id = 54321;
  if (getpwuid(id) != nullptr || getgrgid(id) != nullptr)
    GTEST_SKIP() << "user or group " << id << " has a name here";
  struct Case {
    char const *name;
    std::vector<std::string> options;
    uid_t uid;  // the placed file's owner and group
  } const cases[] = {
      {"applied", {}, id},
      {"recorded only", {"--unprivileged"}, 0},
  };
  int row = 0;
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    std::string const dir = "row" + std::to_string(row++);
    make_dir(dir);
    make_dir(dir + "/root");
    write_file(dir + "/src", "the program", 0644);
    std::vector<std::string> args = {"-o", "54321", "-g", "54321", "--metalog=m", "--destdir=root"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"src", "root/prog"});
    RunOptions options;
    options.cwd = path(dir);
    RunResult r = run(args, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_file(dir + "/root/prog", "the program", 0755, c.uid, c.uid, c.name);
    std::vector<Entry> entries;
    if (!read_metalog(dir + "/m", 1, &entries))
      continue;
    expect_entry(entries[0], "./prog",
                 fields_for(dir + "/root/prog", "0755", {"uid", "54321"}, {"gid", "54321"}),
                 c.name);
  }
}

// The options are refused while the command line is being checked: the usage hint follows the
// message, and the directories that -d or -D would have made are absent.
TEST_F(Metalog, StagingOptionsNeedAMetalog) {
  write_file("src", "the program", 0644);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {{"--unprivileged", "src", "dst"}, "tarvel: option --unprivileged requires --metalog\n"},
      {{"--unprivileged", "-d", "newdir"}, "tarvel: option --unprivileged requires --metalog\n"},
      {{"--destdir=x", "src", "dst"}, "tarvel: option --destdir requires --metalog\n"},
      {{"--destdir=x", "-D", "src", "x/y/dst"}, "tarvel: option --destdir requires --metalog\n"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.err);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + try_help());
    // The source written at the start is still the only entry, so neither a destination nor the
    // directory x was begun.
    EXPECT_EQ(names_in("."), std::vector<std::string>{"src"});
  }
}

TEST_F(Metalog, UnusableMetalogStopsBeforeAnythingIsPlaced) {
  make_dir("logdir");
  write_file("src", "the program", 0644);
  struct Case {
    char const *metalog;
    // Only the beginning of standard error is compared with this, so the program may print more
    // after it.
    std::string err_start;
  } const cases[] = {
      {"logdir", "tarvel: cannot open metalog 'logdir': Is a directory\n"},
      {"missing/m", "tarvel: cannot open metalog 'missing/m': No such file or directory\n"},
  };
  // One operand list copies a file and the other makes a directory, since both must be stopped by
  // a metalog that cannot be opened.
  std::vector<std::string> const operands[] = {{"src", "dst"}, {"-d", "newdir"}};
  for (auto const &c : cases) {
    for (auto const &operand : operands) {
      SCOPED_TRACE(std::string(c.metalog) + " " + operand.back());
      std::vector<std::string> args = {std::string("--metalog=") + c.metalog};
      args.insert(args.end(), operand.begin(), operand.end());
      RunResult r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
      // Nothing new may appear: no dst, no newdir, and no directory "missing" made for the
      // metalog's sake.
      EXPECT_EQ(names_in("."), (std::vector<std::string>{"logdir", "src"}));
      EXPECT_EQ(names_in("logdir"), std::vector<std::string>{});
    }
  }
}

// A line that cannot be written fails the run, and what part of it was
// written is cut off again, so the metalog keeps only whole lines.
TEST_F(Metalog, FailedWriteToTheMetalogFails) {
  // Both cases let the metalog be opened and fail only when the line is written, so the program
  // has to handle an error that comes after the file was placed.
  struct Case {
    char const *name;
    bool full_file_system;  // else a file size limit
    std::string err;
  } const cases[] = {
      {"past the file size limit", false, "tarvel: error writing 'm': File too large\n"},
      {"on a full file system", true, "tarvel: error writing 'mnt/m': No space left on device\n"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.full_file_system && !running_as_root()) {
      std::cerr << c.name << ": needs root to mount a small file system\n";
      continue;
    }
    // The cases share one directory, so what the previous one left there is cleared first.
    empty_dir(".");
    write_file("src", "the program", 0644);
    // A page of earlier lines: a file system that has no page left cannot
    // take another byte.
    std::string const earlier = std::string(4095, 'x') + "\n";
    RunOptions options;
    std::string metalog = "m";
    // Declared outside the block below so that the mount lasts through the run and the checks that
    // read the metalog from it.
    std::unique_ptr<TmpfsMount> mnt;
    if (c.full_file_system) {
      make_dir("mnt");
      mnt = std::make_unique<TmpfsMount>(path("mnt"), "size=64k");
      ASSERT_TRUE(mnt->ok()) << "cannot mount a tmpfs: " << strerror(mnt->error());
      metalog = "mnt/m";
      write_file(metalog, earlier, 0644);
      int fill = open(path("mnt/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fill, 0);
      std::string const block(4096, 'f');
      // Writes blocks until one is refused, which leaves no free page for the metalog to grow
      // into.
      while (write(fill, block.data(), block.size()) > 0) {
      }
      close(fill);
    } else {
      // The limit below comes to 4096 + 40 = 4136 bytes. The placed file has only 11 and fits. The
      // line does not, as its digest alone has 64 digits, so the write can get no further than 40
      // bytes into it.
      write_file(metalog, earlier, 0644);
      // Room for the placed file and part of the line.
      options.file_size_limit = static_cast<long>(earlier.size()) + 40;
    }
    RunResult r = run({"--metalog=" + metalog, "src", "dst"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Compared inside EXPECT_TRUE so that a failure reports the two sizes instead of printing over
    // 4 KiB of text.
    EXPECT_TRUE(read_file(metalog) == earlier) << "the metalog holds " << read_file(metalog).size()
                                               << " bytes instead of " << earlier.size();
    // The file is in place although the run reports failure, as its line is written after it.
    expect_file("dst", "the program", 0755, getuid(), getgid(), c.name);
  }
}

// The metalog is created with the caller's umask, though the program itself
// runs with umask 0 so that placed files get exactly their modes.
TEST_F(Metalog, MetalogIsCreatedWithTheCallersUmask) {
  // Each expected mode is 0666 without the umask's bits: 077 leaves 0600, and 002 leaves 0664.
  // With 0777 nothing is left, and the program must still manage to write through the descriptor
  // it created the file with.
  struct Case {
    int umask;
    mode_t mode;
  } const cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}, {0777, 0}};
  int row = 0;
  for (auto const &c : cases) {
    // Spells the umask in octal, digit by digit: 022 is 18, which gives 18 / 64 = 0, 18 / 8 % 8 =
    // 2 and 18 % 8 = 2, so the text is "umask 0022".
    std::string const what = "umask 0" + std::to_string(c.umask / 64) +
                             std::to_string(c.umask / 8 % 8) + std::to_string(c.umask % 8);
    SCOPED_TRACE(what);
    std::string const dir = "row" + std::to_string(row++);
    make_dir(dir);
    write_file(dir + "/src", "the program", 0644);
    RunOptions options;
    options.cwd = path(dir);
    options.umask = c.umask;
    RunResult r = run({"--metalog=m", "-m", "644", "src", "dst"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Only the mode is looked at here; a metalog created with mode 0 could not be read by an
    // ordinary user.
    EXPECT_EQ(mode_of(dir + "/m"), c.mode);
    EXPECT_EQ(mode_of(dir + "/dst"), 0644u) << "the placed file's mode changed with the umask";
  }
}

// Opening a FIFO for writing normally blocks until a reader comes, so a program that opened the
// metalog carelessly would hang. Each kind of special file is tried with a file and with a
// directory to make.
TEST_F(Metalog, MetalogThatIsNoRegularFileIsRefusedWithoutWaiting) {
  write_file("src", "the program", 0644);
  make_dir("special");
  ASSERT_EQ(mkfifo(path("special/fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(path("special/read-fifo").c_str(), 0644), 0);
  // The target is relative to the link's own directory, so it leads to special/fifo.
  ASSERT_EQ(symlink("fifo", path("special/fifo-link").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array; the strict comparison leaves a byte for the NUL that strcpy
  // adds.
  ASSERT_LT(path("special/sock").size(), sizeof address.sun_path);
  strcpy(address.sun_path, path("special/sock").c_str());
  // Binding is what creates the socket's file; nothing needs to listen on it.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  // This FIFO has a reader for the whole test, so it can be opened at once.
  int reader = open(path("special/read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Since this FIFO can be opened without blocking, the program has to notice the file's type
  // here; a failed open will not do it.
  ASSERT_GE(reader, 0);

  char const *const metalogs[] = {"special/fifo", "special/fifo-link", "special/read-fifo",
                                  "special/sock", "/dev/null",         "/dev/full"};
  std::vector<std::string> const operands[] = {{"src", "dst"}, {"-d", "newdir"}};
  for (char const *metalog : metalogs) {
    for (auto const &operand : operands) {
      SCOPED_TRACE(std::string(metalog) + " " + operand.back());
      std::vector<std::string> args = {std::string("--metalog=") + metalog};
      args.insert(args.end(), operand.begin(), operand.end());
      bool waited = false;
      // The watch is always on special/fifo, which the link reaches as well. The other metalogs
      // are run the same way, so they all go through the same checks.
      RunResult r = run_watching_fifo(args, path("special/fifo"), &waited);
      EXPECT_FALSE(waited) << "the program waited for a reader of the FIFO";
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // The message quotes the metalog as it was given: for the link, the link's name and not its
      // target's.
      EXPECT_EQ(r.err, "tarvel: '" + std::string(metalog) + "' is not a regular file\n");
      EXPECT_FALSE(exists("dst"));
      EXPECT_FALSE(exists("newdir"));
    }
  }
  char byte;
  // With no data and no writer left, read returns 0. A stray byte would give 1, and a writer that
  // still had the FIFO open would give -1.
  EXPECT_EQ(read(reader, &byte, 1), 0) << "something was written to the FIFO";
  close(reader);
  close(sock);
}

// -o and -g are recorded each from its own id, looked up in its own
// database: the ids and names here all differ between owner and group
// (user 65534 is "nobody", group 65534 "nogroup" on most systems).
TEST_F(Metalog, OwnerAndGroupAreRecordedEachFromItsOwnId) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  struct Case {
    char const *name;
    std::vector<std::string> options;
    uid_t uid;  // recorded
    gid_t gid;
  } const cases[] = {
      {"-g a group other than the owner's", {"-g", "65534"}, 0, kUnprivilegedId},
      {"-o a user other than the group", {"-o", "65534"}, kUnprivilegedId, 0},
      {"-o a user, -g another group", {"-o", "65534", "-g", "0"}, kUnprivilegedId, 0},
      {"-o and -g one id, two names",
       {"-o", "65534", "-g", "65534"},
       kUnprivilegedId,
       kUnprivilegedId},
  };
  std::vector<std::string> const variants[] = {{}, {"--unprivileged"}};
  int row = 0;
  for (auto const &c : cases) {
    for (auto const &variant : variants) {
      std::string const what = c.name + std::string(variant.empty() ? ", applied" : ", recorded");
      SCOPED_TRACE(what);
      std::string const dir = "row" + std::to_string(row++);
      make_dir(dir);
      make_dir(dir + "/root");
      write_file(dir + "/src", "the program", 0644);
      std::vector<std::string> args = {"--metalog=m", "--destdir=root"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), variant.begin(), variant.end());
      args.insert(args.end(), {"src", "root/prog"});
      RunOptions options;
      options.cwd = path(dir);
      RunResult r = run(args, options);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
      bool const applied = variant.empty();
      expect_file(dir + "/root/prog", "the program", 0755, applied ? c.uid : 0, applied ? c.gid : 0,
                  what);
      std::vector<Entry> entries;
      if (!read_metalog(dir + "/m", 1, &entries))
        continue;
      expect_entry(entries[0], "./prog",
                   fields_for(dir + "/root/prog", "0755", user_field(c.uid), group_field(c.gid)),
                   what);
    }
  }
}

// With --unprivileged, -C compares with the ids the program applies (none),
// not with those it only records: a builder's identical file stays as it is.
TEST_F(Metalog, CompareWithUnprivilegedLeavesAnIdenticalFileAlone) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to run as another user";
  make_dir("own");
  ASSERT_TRUE(give_to_unprivileged(path("own")));
  write_owned("own/src", "the program", 0644, kUnprivilegedId, kUnprivilegedId);
  write_owned("own/dst", "the program", 0755, kUnprivilegedId, kUnprivilegedId);
  pin("own/dst");
  // Old times, which a copy or a rewrite would not keep.
  struct timespec const old_times[2] = {{1000, 0}, {2000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("own/dst").c_str(), old_times, 0), 0);
  FileState const before = state_of("own/dst");
  RunResult r = run({"-C", "--unprivileged", "-o", "root", "--metalog=m", "src", "dst"},
                    as_nobody(path("own")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expect_unchanged("own/dst", before, "identical destination");
  struct stat const after = stat_of("own/dst");
  EXPECT_EQ(after.st_mtim.tv_sec, 2000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 0);

  std::vector<Entry> entries;
  ASSERT_TRUE(read_metalog("own/m", 1, &entries));
  expect_entry(entries[0], "." + real_name(path("own")) + "/dst",
               fields_for("own/dst", "0755", {"uname", "root"}, group_field(0)), "the line");
}

// The line is appended under an exclusive lock on the metalog: a writer that
// holds one (another tool writing the same manifest) holds the program back
// until it lets go, and the program's line comes after the writer's; so does
// a reader holding a shared lock, which must never see half a line.
TEST_F(Metalog, AppendWaitsForAWriterHoldingTheLock) {
  struct Case {
    char const *name;
    int lock;
    std::string earlier;  // what the holder writes before it lets go
  } const cases[] = {
      {"a writer's exclusive lock", LOCK_EX,
       "./earlier type=dir uname=root gname=root mode=0755\n"},
      {"a reader's shared lock", LOCK_SH, ""},
  };
  write_file("src", "the program", 0644);
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(remove_tree(path("m")));
    int holder = open(path("m").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, c.lock), 0);
    struct stat const log_sb = stat_of("m");

    std::atomic<bool> done{false};
    RunResult r;
    std::thread program([&] {
      r = run({"--metalog=m", "src", "dst"});
      done = true;
    });
    bool const blocked = wait_until([&] { return lock_is_awaited(log_sb); });
    EXPECT_TRUE(blocked) << "the program did not wait for the lock";
    EXPECT_FALSE(done) << "the program ended while the lock was held";
    EXPECT_EQ(read_file("m"), "") << "the program wrote while the lock was held";
    EXPECT_EQ(write(holder, c.earlier.data(), c.earlier.size()),
              static_cast<ssize_t>(c.earlier.size()));
    ASSERT_EQ(flock(holder, LOCK_UN), 0);
    program.join();
    close(holder);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    size_t const n_earlier = c.earlier.empty() ? 0 : 1;
    std::vector<Entry> entries;
    ASSERT_TRUE(read_metalog("m", n_earlier + 1, &entries));
    if (n_earlier != 0) {
      EXPECT_EQ(entries[0].raw + "\n", c.earlier);
    }
    expect_entry(entries[n_earlier], "." + real_name(path("dst")),
                 fields_for("dst", "0755", user_field(getuid()), group_field(getgid())),
                 "the program's line");
  }
}

// What a metalog line costs: the copy's data passed through the program, so
// its digest was taken on the way and the copy is never read back; the
// directory's path is found once for all the files placed into it; each line
// is one write under the lock. Counted from strace's record of the calls
// (-y names each descriptor's file), for one file and for three.
TEST_F(Metalog, LineReadsNoCopyBackNorTheDirectoryAgain) {
  std::string const strace = find_program("strace");
  if (strace.empty())
    GTEST_SKIP() << "strace is not installed (Debian package strace)";
  make_dir("d");
  std::string const sources[] = {"a", "b", "c"};
  for (auto const &name : sources)
    write_file(name, pattern(4096, name[0]), 0644);
  std::string const dir = real_name(path("d"));
  std::string const log = real_name(path("m"));
  struct Count {
    int copy_reads = 0;  // reads of a placed copy
    int dir_status = 0;  // status reads of the directory itself
    int log_locks = 0;   // flock calls on the metalog
    int log_writes = 0;  // writes to it
  };
  std::vector<Count> counts;
  auto count_calls = [&](size_t n_files) {
    Count count;
    ASSERT_TRUE(remove_tree(path("m")));
    empty_dir("d");
    RunOptions traced;
    traced.program = strace;
    traced.env = {"ASAN_OPTIONS=detect_leaks=0"};
    std::vector<std::string> args = {"-f",
                                     "-qq",
                                     "-y",
                                     "-o",
                                     path("trace"),
                                     "-e",
                                     "trace=read,pread64,fstat,newfstatat,statx,flock,write",
                                     TARVEL_BINARY,
                                     "--metalog=m"};
    args.insert(args.end(), sources, sources + n_files);
    args.push_back("d");
    RunResult r = run(args, traced);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string problem;
    std::vector<Entry> const entries = parse_metalog(read_file("m"), &problem);
    EXPECT_EQ(problem, "");
    ASSERT_EQ(entries.size(), n_files);
    for (size_t i = 0; i < n_files; i++)
      expect_entry(
          entries[i], "." + dir + "/" + sources[i],
          fields_for("d/" + sources[i], "0755", user_field(getuid()), group_field(getgid())),
          sources[i]);
    std::istringstream trace(read_file("trace"));
    std::string line;
    while (std::getline(trace, line)) {
      size_t const open_paren = line.find('(');
      if (open_paren == std::string::npos)
        continue;
      std::string const call = line.substr(line.rfind(' ', open_paren) + 1,
                                           open_paren - line.rfind(' ', open_paren) - 1);
      std::string const rest = line.substr(open_paren + 1);
      // The first argument, a descriptor: "7</real/path>, ...".
      size_t const lt = rest.find('<');
      bool const fd_first =
          lt != std::string::npos && 0 < lt && rest.find_first_not_of("0123456789") == lt;
      bool const on_copy = fd_first && rest.compare(lt, dir.size() + 2, "<" + dir + "/") == 0;
      bool const on_dir = fd_first && rest.compare(lt, dir.size() + 4, "<" + dir + ">, ") == 0;
      bool const on_log = fd_first && rest.compare(lt, log.size() + 3, "<" + log + ">,") == 0;
      if ((call == "read" || call == "pread64") && on_copy)
        count.copy_reads++;
      // fstat(FD, ...), or newfstatat and statx of FD itself ("" with AT_EMPTY_PATH).
      if (on_dir && (call == "fstat" || ((call == "newfstatat" || call == "statx") &&
                                         rest.compare(lt + dir.size() + 4, 2, "\"\"") == 0)))
        count.dir_status++;
      if (call == "flock" && on_log)
        count.log_locks++;
      if (call == "write" && on_log)
        count.log_writes++;
    }
    counts.push_back(count);
  };
  ASSERT_NO_FATAL_FAILURE(count_calls(1));
  ASSERT_NO_FATAL_FAILURE(count_calls(3));
  for (Count const &c : counts)
    EXPECT_EQ(c.copy_reads, 0) << "a copy was read back for its digest";
  EXPECT_EQ(counts[1].dir_status, counts[0].dir_status)
      << "each line reads the directory's status again";
  EXPECT_EQ(counts[1].log_locks - counts[0].log_locks, 2 * 2)
      << "each line is to take and release the lock once";
  EXPECT_EQ(counts[0].log_writes, 1);
  EXPECT_EQ(counts[1].log_writes, 3);
}

// Many runs at once append to one metalog: each line arrives whole, long
// lines (over 1 KiB once escaped) included.
TEST_F(Metalog, ParallelRunsNeverMixTheirLines) {
  size_t const n_runs = 24;
  make_dir("root");
  make_dir("root/d");
  std::vector<std::string> sources;
  for (size_t k = 0; k < n_runs; k++) {
    std::string name = "file" + std::to_string(k);
    if (k % 3 == 0) {
      // Every byte of the rest takes four in the line.
      std::string const odd = " #\\\n\t\x7f\xff";
      name += "-";
      while (name.size() < 250)
        name += odd[name.size() % odd.size()];
    }
    sources.push_back(name);
    write_file(name, pattern(1000 + k * 37, static_cast<char>('a' + k)), 0644);
  }
  std::vector<RunResult> results(n_runs);
  std::latch start(static_cast<std::ptrdiff_t>(n_runs));
  std::vector<std::thread> threads;
  for (size_t k = 0; k < n_runs; k++) {
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      results[k] = run({"--metalog=m", "--destdir=root", "-t", "root/d", sources[k]});
    });
  }
  for (auto &thread : threads)
    thread.join();
  for (size_t k = 0; k < n_runs; k++) {
    EXPECT_EQ(results[k].status, 0) << sources[k];
    EXPECT_EQ(results[k].out, "") << sources[k];
    EXPECT_EQ(results[k].err, "") << sources[k];
  }

  std::vector<Entry> entries;
  ASSERT_TRUE(read_metalog("m", n_runs, &entries));
  std::set<std::string> seen;
  size_t n_long = 0;
  std::pair<std::string, std::string> const user = user_field(getuid());
  std::pair<std::string, std::string> const group = group_field(getgid());
  for (auto const &entry : entries) {
    ASSERT_EQ(entry.problem, "") << "torn line '" << entry.raw << "'";
    std::string const prefix = "./d/";
    ASSERT_EQ(entry.name.rfind(prefix, 0), 0u) << entry.raw;
    std::string const source = entry.name.substr(prefix.size());
    auto const found = std::find(sources.begin(), sources.end(), source);
    ASSERT_NE(found, sources.end()) << "no such file: " << entry.raw;
    EXPECT_TRUE(seen.insert(source).second) << "recorded twice: " << entry.raw;
    expect_entry(entry, entry.name, fields_for("root/d/" + source, "0755", user, group), source);
    n_long += entry.raw.size() > 1024;
  }
  EXPECT_EQ(seen.size(), n_runs);
  EXPECT_EQ(n_long, (n_runs + 2) / 3) << "lines over 1 KiB";
}

}  // namespace
