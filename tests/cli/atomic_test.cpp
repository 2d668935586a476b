// --atomic: the copy is written under a name of its own in the destination's
// directory and renamed over the destination once it is complete, so the
// destination name always holds either the whole old file or the whole new
// one, and a failure or a kill leaves the old file as it was.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "safety.h"

namespace {

// Whether NAME is a copy in progress: ".tarvel-" and 12 letters or digits.
bool is_temporary_name(std::string const &name) {
  std::string const prefix = ".tarvel-";
  if (name.size() != prefix.size() + 12 || name.rfind(prefix, 0) != 0)
    return false;
  for (size_t i = prefix.size(); i < name.size(); i++) {
    unsigned char ch = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(ch) || ch > 0x7f)
      return false;
  }
  return true;
}

// NAMES without the copies in progress, and how many of those there were.
std::vector<std::string> without_temporary(std::vector<std::string> const &names,
                                           size_t *n_temporary) {
  std::vector<std::string> rest;
  *n_temporary = 0;
  for (auto const &name : names) {
    if (is_temporary_name(name))
      ++*n_temporary;
    else
      rest.push_back(name);
  }
  return rest;
}

// The names in directory PATH, sorted, or a single "?" when it cannot be read
// (for looks from a second thread, which must not fail the test themselves).
std::vector<std::string> list_dir(std::string const &path) {
  std::vector<std::string> names;
  if (!list_directory(path, &names))
    return {"?"};
  return names;
}

std::string joined(std::vector<std::string> const &names) {
  std::string text;
  for (auto const &name : names)
    text += (text.empty() ? "" : " ") + name;
  return text;
}

std::string options_text(std::vector<std::string> const &options) {
  return options.empty() ? "no options" : joined(options);
}

class Atomic : public SafetyTest {
 protected:
  // As expect_file, for contents too long to show in a failure.
  void expect_long_file(std::string const &rel, std::string const &content, mode_t mode,
                        std::string const &what) const {
    FileState now = state_of(rel);
    ASSERT_TRUE(now.exists) << what << ": " << rel << " is missing";
    EXPECT_EQ(now.type, static_cast<mode_t>(S_IFREG)) << what << ": " << rel;
    EXPECT_EQ(now.content.size(), content.size()) << what << ": size of " << rel;
    EXPECT_TRUE(now.content == content) << what << ": " << rel << " holds other bytes";
    EXPECT_EQ(now.mode, mode) << what << ": mode of " << rel;
    EXPECT_EQ(now.uid, getuid()) << what << ": owner of " << rel;
    EXPECT_EQ(now.gid, getgid()) << what << ": group of " << rel;
  }
};

// One look at the scratch directory while `--atomic fifo dst` runs: what is
// wrong, or "". The name dst must always hold the whole old content, or (once
// PUBLISHED_ALLOWED) the whole new content, and then with BACKUP the old file
// must already be under dst~. Besides dst, fifo and dst~ there may only be one
// copy in progress.
std::string look_while_copying(std::string const &dir, std::string const &old_content,
                               std::string const &new_content, bool backup,
                               bool published_allowed) {
  FileState dst = file_state(dir + "/dst");
  if (!dst.exists)
    return "dst is missing";
  if (dst.type != S_IFREG)
    return "dst is not a regular file";
  bool const published = dst.content == new_content;
  if (dst.content != old_content && !(published && published_allowed))
    return "dst holds " + std::to_string(dst.content.size()) + " bytes that are neither the " +
           (published_allowed ? "old nor the new content" : "old content");
  FileState backup_file = file_state(dir + "/dst~");
  if (backup_file.exists && backup_file.content != old_content)
    return "dst~ does not hold the old content";
  if (published && backup && !backup_file.exists)
    return "the new dst was published before its backup dst~";
  // A listing read while a name is renamed into place may miss that name for
  // a moment on some file systems (the lstat above is what shows that dst is
  // there): only a listing that is wrong three times running counts.
  std::string listing_problem;
  for (int attempt = 0; attempt < 3; attempt++) {
    size_t n_temporary = 0;
    std::vector<std::string> const names = without_temporary(list_dir(dir), &n_temporary);
    bool const expected = names == std::vector<std::string>{"dst", "fifo"} ||
                          (backup && names == std::vector<std::string>{"dst", "dst~", "fifo"});
    if (expected && n_temporary <= 1)
      return "";
    listing_problem = "the directory holds " + std::to_string(n_temporary) +
                      " copies in progress and: " + joined(names);
  }
  return listing_problem;
}

TEST_F(Atomic, DestinationIsNeverMissingOrPartialDuringASlowCopy) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  std::string const old_content = "old content";
  // Many pieces, more than a pipe holds: the program is surely copying while
  // the test looks.
  size_t const piece_size = 16384;
  size_t const n_pieces = 16;
  std::string const new_content = pattern(piece_size * n_pieces, 'n');
  struct Case {
    std::vector<std::string> options;
    bool backup;
    mode_t mode;
    std::string out;
  } const cases[] = {
      {{}, false, 0755, ""},
      {{"-b"}, true, 0755, ""},
      {{"-m", "644", "-v"}, false, 0644, "removed 'dst'\n'fifo' -> 'dst'\n"},
  };
  for (auto const &c : cases) {
    std::string const what = options_text(c.options);
    SCOPED_TRACE(what);
    for (char const *name : {"dst", "dst~"})
      ASSERT_TRUE(remove_tree(path(name)));
    write_file("dst", old_content, 0644);
    FileState before = state_of("dst");

    std::vector<std::string> args = {"--atomic"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"fifo", "dst"});
    FifoRun program(path("fifo"), [&] { return run(args); });
    std::string problem;
    size_t n_looks = 0;
    for (size_t i = 0; i < n_pieces && problem.empty(); i++) {
      if (!program.send(new_content.substr(i * piece_size, piece_size))) {
        problem = "the program stopped reading after " + std::to_string(i) + " pieces";
        break;
      }
      for (int look = 0; look < 20 && problem.empty(); look++, n_looks++)
        problem = look_while_copying(dir_, old_content, new_content, c.backup, false);
    }
    EXPECT_EQ(problem, "") << "while the copy ran, after " << n_looks << " looks";

    // The end of the data: the copy is published while a second thread keeps
    // looking.
    std::atomic<bool> done{false};
    std::string late_problem;
    std::thread watcher([&] {
      while (!done && late_problem.empty())
        late_problem = look_while_copying(dir_, old_content, new_content, c.backup, true);
    });
    RunResult const &r = program.finish();
    done = true;
    watcher.join();
    EXPECT_EQ(late_problem, "") << "while the copy was published";

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    expect_long_file("dst", new_content, c.mode, what);
    EXPECT_NE(state_of("dst").ino, before.ino) << "the old file was written over";
    if (c.backup) {
      expect_unchanged("dst~", before, what + ": the backup is the old file");
      EXPECT_EQ(names_in("."), (std::vector<std::string>{"dst", "dst~", "fifo"}));
    } else {
      EXPECT_EQ(names_in("."), (std::vector<std::string>{"dst", "fifo"}));
    }
  }
}

TEST_F(Atomic, OldFileSurvivesAFullFileSystem) {
  MOUNT_TMPFS_OR_SKIP(mnt, "mnt", "size=256k");
  std::string const data = pattern(1 << 20);
  write_file("src", data, 0644);
  std::vector<std::string> const variants[] = {{}, {"-b"}};
  for (auto const &options : variants) {
    std::string const what = options_text(options);
    SCOPED_TRACE(what);
    empty_dir("mnt");
    write_file("mnt/dst", "old", 0644);
    FileState before = state_of("mnt/dst");
    RunResult r = run(arguments({{"--atomic"}, options, {"src", "mnt/dst"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The destination is named, never the copy's own name.
    EXPECT_EQ(r.err, "tarvel: error writing 'mnt/dst': No space left on device\n");
    expect_unchanged("mnt/dst", before, what);
    // Neither the copy nor a backup stays.
    EXPECT_EQ(names_in("mnt"), std::vector<std::string>{"dst"});
  }
  EXPECT_EQ(read_file("src"), data);
}

// A kill in the middle of the copy leaves the old file under its name. The
// copy has a hidden name while it is written, and may stay behind under it
// as the one recognisable leftover: ".tarvel-" and 12 letters or digits,
// owned by the user who ran the program, never a finished file. It is the
// partial copy itself (mode 0600), or, with -s, the private directory (mode
// 0700) that holds it.
TEST_F(Atomic, KilledDuringTheCopyLeavesTheOldFile) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  make_dir("out");
  std::string const sent = pattern(256 * 1024, 'k');
  struct Case {
    char const *name;
    std::vector<std::string> options;
    mode_t leftover_type;  // what the hidden name holds
    mode_t leftover_mode;
  } const cases[] = {
      {"copy under a hidden name", {}, S_IFREG, 0600},
      {"copy for the strip program", {"-s", "--strip-program=/bin/true"}, S_IFDIR, 0700},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    empty_dir("out");
    ASSERT_TRUE(remove_tree(path("pid")));
    write_file("out/dst", "old", 0644);
    pin("out/dst");
    FileState before = state_of("out/dst");

    std::vector<std::string> args = {"--atomic"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"fifo", "out/dst"});
    FifoRun program(path("fifo"), [&] { return run_noting_pid(args); });
    // More than a pipe holds, so the program is past creating its copy and
    // reading; then it waits for more.
    if (!program.send(sent)) {
      RunResult const &r = program.finish();
      ADD_FAILURE() << "the program stopped reading: status " << r.status << ", " << r.err;
      continue;
    }
    pid_t const pid = noted_pid();
    ASSERT_GT(pid, 0) << "no process id was noted";
    EXPECT_TRUE(wait_until([&] {
      size_t n_temporary = 0;
      without_temporary(list_dir(path("out")), &n_temporary);
      return n_temporary == 1;
    })) << "no named copy in progress in out: "
        << joined(list_dir(path("out")));
    ASSERT_EQ(kill(pid, SIGKILL), 0) << strerror(errno);
    expect_killed_quietly(program.finish());
    expect_unchanged("out/dst", before, c.name);
    std::vector<std::string> const names = names_in("out");
    size_t n_temporary = 0;
    EXPECT_EQ(without_temporary(names, &n_temporary), std::vector<std::string>{"dst"});
    EXPECT_LE(n_temporary, 1u) << joined(names);
    for (auto const &name : names) {
      if (!is_temporary_name(name))
        continue;
      // Only its owner can reach what it holds, and that is never more than
      // the part of the source already read.
      FileState leftover = state_of("out/" + name);
      EXPECT_EQ(leftover.type, c.leftover_type) << name;
      EXPECT_EQ(leftover.mode, c.leftover_mode) << name;
      EXPECT_EQ(leftover.uid, getuid()) << name;
      std::vector<std::string> const copies =
          leftover.type == S_IFDIR ? names_in("out/" + name) : std::vector<std::string>{""};
      for (auto const &inner : copies) {
        std::string const copy_name = inner.empty() ? name : name + "/" + inner;
        FileState copy = state_of("out/" + copy_name);
        EXPECT_EQ(copy.type, static_cast<mode_t>(S_IFREG)) << copy_name;
        EXPECT_EQ(copy.mode, 0600u) << copy_name;
        EXPECT_LE(copy.content.size(), sent.size()) << copy_name;
        EXPECT_TRUE(copy.content == sent.substr(0, copy.content.size()))
            << copy_name << " holds bytes that were not sent";
      }
    }
  }
}

TEST_F(Atomic, NoCopyIsLeftAfterAFailure) {
  make_dir("own");
  ASSERT_TRUE(give_to_unprivileged(path("own")));
  write_file("src", "new content", 0644);
  std::string const src = path("src");
  struct Case {
    char const *name;
    std::vector<std::string> options;
    bool as_nobody;  // needs root
    std::string err;
  } const cases[] = {
      {"failing strip program",
       {"-s", "--strip-program=/bin/false"},
       false,
       "tarvel: strip process terminated abnormally\n"},
      {"ownership refused",
       {"-o", "0"},
       true,
       "tarvel: cannot change ownership of 'dst': Operation not permitted\n"},
      {"ownership of a stripped copy refused",
       {"-s", "--strip-program=/bin/true", "-o", "0"},
       true,
       "tarvel: cannot change ownership of 'dst': Operation not permitted\n"},
  };
  std::vector<std::string> const variants[] = {{}, {"-b"}};
  for (auto const &c : cases) {
    if (c.as_nobody && !running_as_root())
      continue;
    for (auto const &variant : variants) {
      std::vector<std::string> args = {"--atomic"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), variant.begin(), variant.end());
      args.insert(args.end(), {src, "dst"});
      RunOptions options = c.as_nobody ? as_nobody(path("own")) : RunOptions{};
      options.cwd = path("own");
      expect_failure_keeps_old_file("own", c.name, variant, args, options, c.err);
    }
  }
}

TEST_F(Atomic, SymbolicLinkDestinationIsReplacedNotWrittenThrough) {
  make_dir("out");
  write_file("src", "new content", 0644);
  struct Case {
    char const *name;
    char const *link_target;  // what out/dst points to
    bool target_exists;
    std::vector<std::string> options;
  } const cases[] = {
      {"link to a file", "target", true, {}},
      {"dangling link", "nowhere", false, {}},
      {"link to a file, backed up", "target", true, {"-b"}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    empty_dir("out");
    std::vector<std::string> expected_names = {"dst"};
    FileState target_before;
    if (c.target_exists) {
      write_file("out/target", "precious", 0640);
      pin("out/target");
      target_before = state_of("out/target");
      expected_names.push_back("target");
    }
    ASSERT_EQ(symlink(c.link_target, path("out/dst").c_str()), 0) << strerror(errno);
    FileState link_before = state_of("out/dst");
    bool const backup = !c.options.empty();
    if (backup)
      expected_names.insert(expected_names.begin() + 1, "dst~");

    RunResult r = run(arguments({{"--atomic"}, c.options, {"src", "out/dst"}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_file("out/dst", "new content", 0755, getuid(), getgid(), c.name);
    if (c.target_exists)
      expect_unchanged("out/target", target_before, c.name);
    if (backup)
      expect_unchanged("out/dst~", link_before, "the backup is the link itself");
    EXPECT_EQ(names_in("out"), expected_names);
  }
}

TEST_F(Atomic, BackupsKeepTheirUsualNames) {
  make_dir("out");
  struct Case {
    char const *name;
    std::vector<std::string> options;
    std::vector<std::string> backups;  // the backup made by each run, in turn
    std::vector<std::string> outs;     // standard output of each run
  } const cases[] = {
      {"numbered, twice", {"--backup=numbered"}, {"dst.~1~", "dst.~2~"}, {"", ""}},
      {"simple", {"-b"}, {"dst~"}, {""}},
      {"own suffix", {"-b", "-S", ".old"}, {"dst.old"}, {""}},
      {"numbered, verbose",
       {"--backup=numbered", "-v"},
       {"dst.~1~", "dst.~2~"},
       {"'src1' -> 'out/dst' (backup: 'out/dst.~1~')\n",
        "'src2' -> 'out/dst' (backup: 'out/dst.~2~')\n"}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    empty_dir("out");
    write_file("out/dst", "content 0", 0644);
    std::vector<std::string> expected_names = {"dst"};
    for (size_t i = 0; i < c.backups.size(); i++) {
      std::string const run_name = std::string(c.name) + ", run " + std::to_string(i + 1);
      SCOPED_TRACE(run_name);
      std::string const src = "src" + std::to_string(i + 1);
      std::string const content = "content " + std::to_string(i + 1);
      write_file(src, content, 0644);
      FileState before = state_of("out/dst");
      RunResult r = run(arguments({{"--atomic"}, c.options, {src, "out/dst"}}));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.outs[i]);
      EXPECT_EQ(r.err, "");
      expect_file("out/dst", content, 0755, getuid(), getgid(), run_name);
      // The old file itself carries the backup name.
      expect_unchanged("out/" + c.backups[i], before, run_name);
      expected_names.push_back(c.backups[i]);
      std::sort(expected_names.begin(), expected_names.end());
      EXPECT_EQ(names_in("out"), expected_names);
    }
  }
}

TEST_F(Atomic, CompareLeavesAnIdenticalDestinationAlone) {
  make_dir("out");
  write_file("src", "same content", 0644);
  struct Case {
    char const *name;
    std::vector<std::string> options;
    char const *old_content;
    bool replaced;
    std::string out;
  } const cases[] = {
      {"identical", {}, "same content", false, ""},
      {"identical, verbose", {"-v"}, "same content", false, ""},
      {"identical, backup requested", {"-b"}, "same content", false, ""},
      {"different content", {}, "other content", true, ""},
      {"different content, verbose",
       {"-v"},
       "other content",
       true,
       "removed 'out/dst'\n'src' -> 'out/dst'\n"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    empty_dir("out");
    write_file("out/dst", c.old_content, 0755);
    pin("out/dst");
    FileState before = state_of("out/dst");
    RunResult r = run(arguments({{"-C", "--atomic"}, c.options, {"src", "out/dst"}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    if (c.replaced) {
      expect_file("out/dst", "same content", 0755, getuid(), getgid(), c.name);
      EXPECT_NE(state_of("out/dst").ino, before.ino) << "the old file was written over";
    } else {
      expect_unchanged("out/dst", before, c.name);
    }
    EXPECT_EQ(names_in("out"), std::vector<std::string>{"dst"});
  }
}

}  // namespace
