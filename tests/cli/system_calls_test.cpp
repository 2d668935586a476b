// How many system calls a small new file costs, counted in the program's own
// trace: the source opened and examined through its descriptor, the copy's
// status not read back, and the destination directory's default access list
// read once for all the files placed into it, hidden copies included.
#include <linux/posix_acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "../unit/acl_xattr.h"
#include "safety.h"

namespace {

class SystemCalls : public SafetyTest {
 protected:
  // The trace lines that are system calls of the program's own work: no
  // memory management (which the allocator, or a sanitizer, does as it
  // likes), no notes of strace's.
  std::vector<std::string> file_calls() const {
    std::vector<std::string> calls;
    for (std::string const &line : trace_lines()) {
      std::string const name = traced_call(line);
      if (name.empty() || name == "brk" || name == "mmap" || name == "munmap" ||
          name == "mprotect" || name == "madvise" || name == "mremap")
        continue;
      calls.push_back(line);
    }
    return calls;
  }

  // The index in CALLS of the first call that contains every one of PARTS,
  // at or after FROM; CALLS.size() when there is none.
  static size_t find_call(std::vector<std::string> const &calls,
                          std::vector<std::string> const &parts, size_t from = 0) {
    for (size_t i = from; i < calls.size(); i++) {
      bool all = true;
      for (std::string const &part : parts)
        all = all && calls[i].find(part) != std::string::npos;
      if (all)
        return i;
    }
    return calls.size();
  }

  static size_t count_calls(std::vector<std::string> const &calls, std::string const &part) {
    size_t n = 0;
    for (std::string const &call : calls)
      n += call.find(part) != std::string::npos;
    return n;
  }

  // The calls from the open of SOURCE (the first file) or from the end of
  // the copy before (the others) to the end of the copy DEST, for each pair:
  // its close, or with RENAMED the rename that gives it its name; fails the
  // test when the trace lacks one of them.
  std::vector<size_t> calls_per_file(std::vector<std::string> const &sources,
                                     std::vector<std::string> const &dests, bool renamed) {
    std::vector<std::string> const calls = file_calls();
    std::vector<size_t> counts;
    size_t start = find_call(calls, {"openat(", "\"" + path(sources[0]) + "\"", "O_RDONLY"});
    for (size_t i = 0; i < dests.size(); i++) {
      std::string const base = dests[i].substr(dests[i].rfind('/') + 1);
      size_t end = renamed ? find_call(calls, {"renameat2(", ", \"" + base + "\""}, start)
                           : find_call(calls, {"close(", "<" + path(dests[i]) + ">)"}, start);
      EXPECT_LT(end, calls.size()) << "no end of " << dests[i] << " in the trace";
      if (end == calls.size())
        return counts;
      counts.push_back(end - start + 1);
      start = end + 1;
    }
    return counts;
  }
};

TEST_F(SystemCalls, NewSmallFileTakesAtMostTenCalls) {
  USABLE_STRACE_OR_SKIP(strace);
  struct Case {
    char const *what;
    std::vector<std::string> options;
    std::vector<std::string> sources;
    std::vector<std::string> dests;
    std::vector<std::string> operands;
    size_t limit;
    bool renamed = false;  // the copy takes its name by a rename at the end
  };
  // A change of owner and group is one call more than the mode alone; a
  // copy made under a hidden name costs a look at the name and the rename.
  std::vector<Case> const cases = {
      {"one file onto a name", {"-m", "644"}, {"a"}, {"d/f"}, {path("a"), "d/f"}, 10},
      {"three files into a directory",
       {"-m", "644"},
       {"a", "b", "c"},
       {"d/a", "d/b", "d/c"},
       {"-t", "d", path("a"), path("b"), path("c")},
       10},
      {"owner and group as well",
       {"-m", "644", "-o", std::to_string(getuid()), "-g", std::to_string(getgid())},
       {"a"},
       {"d/a"},
       {"-t", "d", path("a")},
       11},
      {"hidden copies published by a rename",
       {"--atomic", "-m", "644"},
       {"a", "b", "c"},
       {"d/a", "d/b", "d/c"},
       {"-t", "d", path("a"), path("b"), path("c")},
       11,
       true},
  };
  std::string const data = pattern(4096);
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    make_dir("d");
    for (std::string const &source : c.sources)
      write_file(source, data, 0600);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    RunResult const r = run_traced(strace, {}, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    for (std::string const &dest : c.dests)
      expect_file(dest, data, 0644, getuid(), getgid(), dest);
    // The question of which file system the sources are on (whether a clone
    // pays), the directory's default access list and the random bytes for
    // hidden names are asked once a run, not once a file: the first file's
    // count leaves them out.
    size_t const limit = c.limit;
    std::vector<size_t> const counts = calls_per_file(c.sources, c.dests, c.renamed);
    std::vector<std::string> calls = file_calls();
    calls.erase(calls.begin(),
                calls.begin() + static_cast<std::ptrdiff_t>(find_call(
                                    calls, {"openat(", "\"" + path(c.sources[0]) + "\""})));
    size_t const per_run = count_calls(calls, "fstatfs(") + count_calls(calls, "getrandom(") +
                           count_calls(calls, "posix_acl_default");
    EXPECT_LE(per_run, 3u) << read_file("trace");
    for (size_t i = 0; i < counts.size(); i++)
      EXPECT_LE(counts[i] - (i == 0 ? per_run : 0), limit) << c.dests[i] << ":\n"
                                                           << read_file("trace");
    empty_dir("");
  }
}

TEST_F(SystemCalls, DirectoryDefaultListIsReadOnceForManyFiles) {
  USABLE_STRACE_OR_SKIP(strace);
  struct Case {
    char const *what;
    bool default_list;  // the directory hands a list with another user's entry on
    bool atomic;        // each copy is made under a hidden name in that directory
  };
  Case const cases[] = {{"a directory without a default list", false, false},
                        {"a directory with a default list", true, false},
                        {"hidden copies, a directory without a default list", false, true},
                        {"hidden copies, a directory with a default list", true, true}};
  std::vector<std::string> const names = {"a", "b", "c", "e"};
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    make_dir("d");
    if (c.default_list) {
      DEFAULT_LIST_OR_SKIP("d", 7, 7, 5);
    }
    std::vector<std::string> args = {"-m", "644", "-t", "d"};
    if (c.atomic)
      args.insert(args.begin(), "--atomic");
    for (std::string const &name : names) {
      write_file(name, name + "\n", 0600);
      args.push_back(path(name));
    }
    RunResult const r = run_traced(strace, {}, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in("d"), names);
    for (std::string const &name : names) {
      expect_file("d/" + name, name + "\n", 0644, getuid(), getgid(), name);
      int read_error = 0;
      std::vector<AclEntry> const entries = read_access_acl(path("d/" + name), &read_error);
      EXPECT_EQ(read_error, 0) << strerror(read_error);
      EXPECT_FALSE(has_extended_entries(entries)) << name << " kept the inherited entries";
    }
    std::vector<std::string> const calls = file_calls();
    EXPECT_EQ(count_calls(calls, "system.posix_acl_default"), 1u) << read_file("trace");
    // Only a file that may have inherited a list has its own looked at.
    EXPECT_EQ(count_calls(calls, "system.posix_acl_access") != 0, c.default_list)
        << read_file("trace");
    empty_dir("");
  }
}

}  // namespace
