// --sync: each placed file and each directory made is flushed to stable
// storage, with the directory that holds it, before the program goes on; what
// ends up where is exactly what it would be without the option.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "safety.h"

namespace {

std::string octal(mode_t mode) {
  std::ostringstream text;
  text << '0' << std::oct << mode;
  return text.str();
}

std::string real_name(std::string const &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

class Sync : public SafetyTest {
 protected:
  // Everything below directory REL, sorted, one entry a line as
  // "NAME dir MODE" or "NAME file MODE CONTENT" (other types by their number).
  std::vector<std::string> tree(std::string const &rel, std::string const &prefix = "") const {
    std::vector<std::string> entries;
    for (auto const &name : names_in(rel)) {
      std::string const child = rel + "/" + name;
      FileState state = state_of(child);
      std::string const entry_name = prefix + name;
      if (state.type == S_IFDIR) {
        entries.push_back(entry_name + " dir " + octal(state.mode));
        for (auto const &below : tree(child, entry_name + "/"))
          entries.push_back(below);
      } else if (state.type == S_IFREG) {
        entries.push_back(entry_name + " file " + octal(state.mode) + " " + state.content);
      } else {
        entries.push_back(entry_name + " type " + octal(state.type) + " " + octal(state.mode));
      }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }
};

TEST_F(Sync, PlacesExactlyAsWithoutIt) {
  make_dir("case");
  struct Case {
    char const *name;
    std::vector<std::string> args;    // after --sync, run in directory "case"
    std::vector<std::string> before;  // directories made first
    bool old_dst;                     // "case/dst" holds "old" first
    std::string out;
    std::vector<std::string> after;  // tree("case")
  } const cases[] = {
      {"file", {"src", "dst"}, {}, false, "", {"dst file 0755 data", "src file 0644 data"}},
      {"file with a mode",
       {"-m", "640", "src", "dst"},
       {},
       false,
       "",
       {"dst file 0640 data", "src file 0644 data"}},
      {"file into a directory",
       {"-t", "d", "src"},
       {"d"},
       false,
       "",
       {"d dir 0755", "d/src file 0755 data", "src file 0644 data"}},
      {"file over an old one, verbose",
       {"-v", "src", "dst"},
       {},
       true,
       "removed 'dst'\n'src' -> 'dst'\n",
       {"dst file 0755 data", "src file 0644 data"}},
      {"atomic, backed up",
       {"--atomic", "-b", "src", "dst"},
       {},
       true,
       "",
       {"dst file 0755 data", "dst~ file 0644 old", "src file 0644 data"}},
      {"directories",
       {"-d", "a/b/c"},
       {},
       false,
       "",
       {"a dir 0755", "a/b dir 0755", "a/b/c dir 0755", "src file 0644 data"}},
      {"directories with a mode, verbose",
       {"-v", "-m", "700", "-d", "a/b/c"},
       {},
       false,
       "tarvel: creating directory 'a'\ntarvel: creating directory 'a/b'\n"
       "tarvel: creating directory 'a/b/c'\n",
       {"a dir 0755", "a/b dir 0755", "a/b/c dir 0700", "src file 0644 data"}},
      {"leading directories",
       {"-D", "src", "x/y/f"},
       {},
       false,
       "",
       {"src file 0644 data", "x dir 0755", "x/y dir 0755", "x/y/f file 0755 data"}},
      {"leading directories, verbose",
       {"-v", "-D", "src", "x/y/f"},
       {},
       false,
       "tarvel: creating directory 'x'\ntarvel: creating directory 'x/y'\n'src' -> 'x/y/f'\n",
       {"src file 0644 data", "x dir 0755", "x/y dir 0755", "x/y/f file 0755 data"}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    empty_dir("case");
    write_file("case/src", "data", 0644);
    for (auto const &dir : c.before)
      make_dir("case/" + dir);
    if (c.old_dst)
      write_file("case/dst", "old", 0644);
    std::vector<std::string> args = {"--sync"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options;
    options.cwd = path("case");
    RunResult r = run(args, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree("case"), c.after);
    for (auto const &entry : tree("case")) {
      std::string const name = entry.substr(0, entry.find(' '));
      FileState state = state_of("case/" + name);
      EXPECT_EQ(state.uid, getuid()) << name;
      EXPECT_EQ(state.gid, getgid()) << name;
    }
  }
}

// One traced call: its name, the file its descriptor names, and whether it
// returned 0.
struct Call {
  std::string name;
  std::string fd_name;  // for fsync and fdatasync
  bool succeeded = false;
};

// The calls in a trace written by `strace -f -y -o FILE`, one a line:
// "PID NAME(FD<NAME>, ...) = RESULT".
std::vector<Call> parse_trace(std::string const &text) {
  std::vector<Call> calls;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t const open_paren = line.find('(');
    if (open_paren == std::string::npos)
      continue;
    size_t name_start = line.rfind(' ', open_paren);
    name_start = name_start == std::string::npos ? 0 : name_start + 1;
    Call call;
    call.name = line.substr(name_start, open_paren - name_start);
    size_t const result = line.rfind(") = ");
    call.succeeded = result != std::string::npos && line.compare(result, 5, ") = 0") == 0 &&
                     result + 5 == line.size();
    size_t const fd_start = line.find('<', open_paren);
    size_t const fd_end = result == std::string::npos ? std::string::npos : line.rfind('>', result);
    if (fd_start != std::string::npos && fd_end != std::string::npos && fd_end > fd_start)
      call.fd_name = line.substr(fd_start + 1, fd_end - fd_start - 1);
    calls.push_back(call);
  }
  return calls;
}

bool is_flush(Call const &call) {
  return call.name == "fsync" || call.name == "fdatasync";
}

bool is_publish(Call const &call) {
  return call.name.rfind("rename", 0) == 0 || call.name.rfind("link", 0) == 0;
}

TEST_F(Sync, FlushesTheFileAndItsDirectory) {
  std::string why;
  RunOptions const traced = strace_options({}, &why);
  if (traced.program.empty())
    GTEST_SKIP() << why;

  make_dir("case");
  std::string const top = real_name(path("case"));
  struct Case {
    char const *name;
    std::vector<std::string> args;  // run in directory "case"
    bool old_dst;                   // "case/dir/dst" holds "old" first
    char const *file;               // the placed file, or nullptr
    std::vector<std::string> dirs;  // directories that must be flushed ("" is "case")
    size_t min_flushes;
    bool atomic;  // the directory is flushed after the copy is renamed into place
  } const cases[] = {
      {"file", {"--sync", "src", "dir/dst"}, false, "dir/dst", {"dir"}, 2, false},
      {"file over an old one, atomic",
       {"--sync", "--atomic", "src", "dir/dst"},
       true,
       "dir/dst",
       {"dir"},
       2,
       true},
      // Each directory is flushed once its last change is made: "a" when "b"
      // has been made in it, "b" once it has its mode.
      {"directories", {"-d", "--sync", "a/b"}, false, nullptr, {"", "a", "a/b"}, 3, false},
      {"leading directories",
       {"--sync", "-D", "src", "x/y/f"},
       false,
       "x/y/f",
       {"", "x", "x/y"},
       4,
       false},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    empty_dir("case");
    write_file("case/src", "data", 0644);
    if (c.file != nullptr && std::string(c.file).rfind("dir/", 0) == 0)
      make_dir("case/dir");
    if (c.old_dst)
      write_file("case/dir/dst", "old", 0644);
    std::string const trace_name = path("trace");
    std::vector<std::string> args = {"-f",
                                     "-qq",
                                     "-y",
                                     "-e",
                                     "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat",
                                     "-o",
                                     trace_name,
                                     TARVEL_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options = traced;
    options.cwd = path("case");
    RunResult r = run(args, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    if (c.file != nullptr) {
      FileState placed = state_of("case/" + std::string(c.file));
      EXPECT_EQ(placed.content, "data");
      EXPECT_EQ(placed.mode, 0755u);
    }
    for (auto const &dir : c.dirs)
      EXPECT_TRUE(dir.empty() || is_directory(path("case/" + dir))) << dir;

    std::string const trace = read_file("trace");
    std::vector<Call> const calls = parse_trace(trace);
    size_t n_flushes = 0;
    std::set<std::string> flushed;
    for (auto const &call : calls) {
      if (!is_flush(call))
        continue;
      EXPECT_TRUE(call.succeeded) << call.name << " of " << call.fd_name << " failed";
      n_flushes++;
      flushed.insert(call.fd_name);
    }
    EXPECT_GE(n_flushes, c.min_flushes) << "the calls traced:\n" << trace;
    for (auto const &dir : c.dirs) {
      std::string const dir_name = dir.empty() ? top : top + "/" + dir;
      EXPECT_EQ(flushed.count(dir_name), 1u) << dir_name << " not flushed; traced:\n" << trace;
    }
    if (c.file == nullptr)
      continue;

    // The file's data first, then the directory entry that names it.
    std::string const file_name = top + "/" + c.file;
    std::string const file_dir = file_name.substr(0, file_name.rfind('/'));
    size_t first_file_flush = calls.size(), last_dir_flush = calls.size(), last_publish = 0;
    bool published = false;
    for (size_t i = 0; i < calls.size(); i++) {
      Call const &call = calls[i];
      if (is_publish(call) && call.succeeded) {
        last_publish = i;
        published = true;
      }
      if (!is_flush(call))
        continue;
      bool const of_dir = call.fd_name == file_dir;
      // Before the rename an atomic copy has a name of its own in the same
      // directory, or none ("DIR/#N (deleted)").
      bool const of_file = c.atomic ? !of_dir && call.fd_name.rfind(file_dir + "/", 0) == 0
                                    : call.fd_name == file_name;
      if (of_file && first_file_flush == calls.size())
        first_file_flush = i;
      if (of_dir)
        last_dir_flush = i;
    }
    if (first_file_flush == calls.size() || last_dir_flush == calls.size()) {
      ADD_FAILURE() << "the file or its directory was not flushed; traced:\n" << trace;
      continue;
    }
    EXPECT_LT(first_file_flush, last_dir_flush) << "traced:\n" << trace;
    if (c.atomic) {
      EXPECT_TRUE(published) << "the copy was not renamed into place; traced:\n" << trace;
      EXPECT_LT(first_file_flush, last_publish) << "traced:\n" << trace;
      EXPECT_GT(last_dir_flush, last_publish) << "traced:\n" << trace;
    }
  }
}

}  // namespace
