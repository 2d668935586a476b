// How a new file takes the destination's name when other runs, or other
// users, act on the same name: a backup is never put back over another run's
// file, --atomic keeps exactly the file it replaced and never replaces a file
// that appeared under a free name, everything that can fail on the copy comes
// before it takes the name, and -v says only what was done. Each run is held
// at the point that matters by a FIFO source or by strace delaying a call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "safety.h"

namespace {

class Publication : public FifoTest {
 protected:
  // Run the program with ARGS under STRACE with the options TRACING, in "d".
  RunResult run_traced_in_d(std::string const &strace, std::vector<std::string> const &tracing,
                            std::vector<std::string> const &args) {
    RunOptions o;
    o.cwd = path("d");
    return run_traced(strace, tracing, args, o);
  }

  std::string trace() const { return read_file("trace"); }

  // Wait until CONDITION holds while FIRST is held in the middle of its run,
  // then run SECOND in "d" to its end. Returns SECOND's result.
  RunResult run_while_held(Background &first, std::function<bool()> const &condition,
                           std::vector<std::string> const &second) {
    EXPECT_TRUE(wait_until([&] { return condition() || first.done(); }))
        << "the first run never got there";
    EXPECT_FALSE(first.done()) << first.finish().err;
    return run_in_d(second);
  }

  RunResult run_in_d(std::vector<std::string> const &args) {
    RunOptions o;
    o.cwd = path("d");
    return run(args, o);
  }

  void fresh_d() {
    ASSERT_TRUE(remove_tree(path("d")));
    ASSERT_NO_FATAL_FAILURE(make_dir("d"));
    write_file("d/dst", "ORIGINAL\n", 0644);
    write_file("d/v1", "v1\n", 0644);
    write_file("d/v2", "v2\n", 0644);
    ASSERT_TRUE(remove_tree(path("trace")));
  }
};

TEST_F(Publication, FailedRunNeverPutsItsBackupOverAnotherRunsFile) {
  USABLE_STRACE_OR_SKIP(strace);
  ASSERT_NO_FATAL_FAILURE(fresh_d());
  // The first run's backup rename returns late: meanwhile the name is free.
  Background first([&] {
    return run_traced_in_d(strace,
                           {"-e", "trace=rename,renameat,renameat2", "-e",
                            "inject=rename,renameat,renameat2:delay_exit=2000000"},
                           {"--backup=numbered", "v1", "dst"});
  });
  RunResult second = run_while_held(first, [&] { return exists("d/dst.~1~"); },
                                    {"--backup=numbered", "v2", "dst"});
  EXPECT_EQ(second.status, 0) << second.err;
  RunResult const &r = first.finish();

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tarvel: cannot create regular file 'dst': File exists\n"
            "tarvel: cannot un-backup 'dst': File exists\n");
  EXPECT_EQ(read_file("d/dst"), "v2\n") << "the second run's file was lost";
  EXPECT_EQ(read_file("d/dst.~1~"), "ORIGINAL\n");
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"dst", "dst.~1~", "v1", "v2"}));
}

TEST_F(Publication, AtomicBackupIsExactlyTheFileReplaced) {
  USABLE_STRACE_OR_SKIP(strace);
  ASSERT_NO_FATAL_FAILURE(fresh_d());
  // The first run is held at its first rename, the exchange, once its
  // backup link exists (it is made just before); the second run then
  // publishes in full, so what the first run's exchange takes out is no
  // longer the file it examined. Starting the second run before that link
  // would let it take the first number itself.
  Background first([&] {
    return run_traced_in_d(strace,
                           {"-e", "trace=rename,renameat,renameat2", "-e",
                            "inject=rename,renameat,renameat2:delay_enter=2000000:when=1"},
                           {"--atomic", "--backup=numbered", "v1", "dst"});
  });
  RunResult second = run_while_held(first, [&] { return exists("d/dst.~1~"); },
                                    {"--atomic", "--backup=numbered", "v2", "dst"});
  EXPECT_EQ(second.status, 0) << second.err;
  RunResult const &r = first.finish();

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarvel: 'dst' was replaced while it was being placed\n");
  EXPECT_EQ(read_file("d/dst"), "v2\n") << "the second run's file was lost";
  // The first run's backup link took the first number before it was held,
  // so the second run's backup of the original is the second; the first
  // run gives its number back when it fails.
  EXPECT_EQ(read_file("d/dst.~2~"), "ORIGINAL\n");
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"dst", "dst.~2~", "v1", "v2"}));
}

TEST_F(Publication, AtomicBackupNeedsNoHardLink) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root";
  // The user may not link root's file (protected hard links), but may swap
  // names in a directory of their own.
  make_dir("w");
  ASSERT_TRUE(give_to_unprivileged(path("w")));
  write_owned("w/a", "n\n", 0644, kUnprivilegedId, kUnprivilegedId);
  write_owned("w/b", "rootfile\n", 0600, 0, 0);
  write_owned("w/b~", "precious\n", 0644, kUnprivilegedId, kUnprivilegedId);
  pin("w/b");
  FileState const old_b = state_of("w/b");

  RunResult r = run({"--atomic", "-b", "a", "b"}, as_nobody(path("w")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expect_file("w/b", "n\n", 0755, kUnprivilegedId, kUnprivilegedId, "new file");
  // The simple backup gives way to the new one only once that one exists.
  expect_unchanged("w/b~", old_b, "backup");
  EXPECT_EQ(names_in("w"), (std::vector<std::string>{"a", "b", "b~"}));
}

TEST_F(Publication, AtomicNeverReplacesAFileThatAppearedUnderAFreeName) {
  make_dir("d");
  FifoRun program(path("fifo"), [&] { return run({"--atomic", "fifo", "d/dst"}); });
  ASSERT_TRUE(program.wait_for_reader());
  write_file("d/dst", "theirs\n", 0644);
  pin("d/dst");
  FileState const theirs = state_of("d/dst");
  ASSERT_TRUE(program.send("mine\n"));
  RunResult const &r = program.finish();

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarvel: cannot create regular file 'd/dst': File exists\n");
  expect_unchanged("d/dst", theirs, "file that appeared");
  EXPECT_EQ(names_in("d"), std::vector<std::string>{"dst"});
}

TEST_F(Publication, AtomicCopyIsClosedAndReadBeforeItTakesTheName) {
  USABLE_STRACE_OR_SKIP(strace);
  struct Case {
    char const *name;
    std::vector<std::string> options;
  } const cases[] = {
      {"over a file", {"--atomic", "--metalog=../ml"}},
      {"with a backup", {"--atomic", "-b", "--metalog=../ml"}},
      {"stripped", {"--atomic", "-s", "--strip-program=/bin/true", "--metalog=../ml"}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(fresh_d());
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"v1", "dst"});
    RunResult r = run_traced_in_d(
        strace, {"-e", "trace=openat,close,pread64,link,linkat,rename,renameat,renameat2"}, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("d/dst"), "v1\n");
    // The copy's descriptor: the one the new file was made on.
    std::vector<std::string> const lines = trace_lines();
    std::string copy_fd;
    size_t close_at = 0, read_at = 0, publish_at = 0;
    for (size_t i = 0; i < lines.size(); i++) {
      std::string const &line = lines[i];
      if (copy_fd.empty() && line.find("openat(") != std::string::npos &&
          (line.find("O_TMPFILE") != std::string::npos ||
           (line.find("O_CREAT|O_EXCL") != std::string::npos &&
            line.find("/dst\"") == std::string::npos))) {
        size_t eq = line.rfind(" = ");
        if (eq != std::string::npos)
          copy_fd = line.substr(eq + 3, line.find('<', eq) - eq - 3);
      } else if (!copy_fd.empty() && line.find("close(" + copy_fd + "<") != std::string::npos &&
                 close_at == 0) {
        close_at = i;
      } else if (!copy_fd.empty() && line.find("pread64(" + copy_fd + "<") != std::string::npos &&
                 read_at == 0) {
        read_at = i;
      } else if (line.find("rename") != std::string::npos &&
                 line.find("\"dst\"") != std::string::npos && publish_at == 0) {
        publish_at = i;
      }
    }
    ASSERT_FALSE(copy_fd.empty()) << trace();
    EXPECT_NE(publish_at, 0u) << "no rename onto dst:\n" << trace();
    EXPECT_NE(close_at, 0u) << "the copy was not closed:\n" << trace();
    EXPECT_LT(read_at, close_at) << "the digest was not read before the close:\n" << trace();
    EXPECT_LT(close_at, publish_at) << "the copy was closed after it took the name:\n" << trace();
  }
}

TEST_F(Publication, AtomicCopyWhoseCloseFailsNeverTakesTheName) {
  USABLE_STRACE_OR_SKIP(strace);
  // Which close is the copy's: count them in a first run.
  ASSERT_NO_FATAL_FAILURE(fresh_d());
  RunResult counted = run_traced_in_d(strace, {"-e", "trace=close"}, {"--atomic", "v1", "dst"});
  ASSERT_EQ(counted.status, 0) << counted.err;
  std::vector<std::string> const lines = trace_lines();
  size_t nth = 0;
  for (size_t i = 0; i < lines.size() && nth == 0; i++)
    if (lines[i].find(".tarvel-") != std::string::npos ||
        lines[i].find("(deleted)") != std::string::npos)
      nth = i + 1;
  ASSERT_NE(nth, 0u) << "no close of the copy:\n" << trace();

  ASSERT_NO_FATAL_FAILURE(fresh_d());
  pin("d/dst");
  FileState const before = state_of("d/dst");
  RunResult r = run_traced_in_d(
      strace, {"-e", "trace=close", "-e", "inject=close:error=EIO:when=" + std::to_string(nth)},
      {"--atomic", "v1", "dst"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarvel: failed to close 'dst': Input/output error\n");
  expect_unchanged("d/dst", before, "old file");
  EXPECT_TRUE(hidden_names_in("d").empty());
}

TEST_F(Publication, AtomicVerboseLinesSayOnlyWhatWasDone) {
  make_dir("d");
  write_file("d/f", "old\n", 0644);
  // The backup name found at the first look is taken before the backup is made.
  FifoRun program(path("fifo"), [&] {
    return run({"--atomic", "-v", "--backup=numbered", "fifo", "d/f"});
  });
  ASSERT_TRUE(program.wait_for_reader());
  write_file("d/f.~1~", "unrelated\n", 0644);
  ASSERT_TRUE(program.send("new\n"));
  RunResult r = program.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "'fifo' -> 'd/f' (backup: 'd/f.~2~')\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file("d/f.~1~"), "unrelated\n");
  EXPECT_EQ(read_file("d/f.~2~"), "old\n");
  EXPECT_EQ(read_file("d/f"), "new\n");

  // Without a backup the old file is removed once the new one has its name.
  write_file("src", "newer\n", 0644);
  r = run({"--atomic", "-v", "src", "d/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed 'd/f'\n'src' -> 'd/f'\n");

  if (!running_as_root())
    return;
  // A run that fails prints nothing of what it did not do.
  make_dir("mnt");
  TmpfsMount mnt(path("mnt"), "size=1m");
  SKIP_OR_ASSERT_MOUNTED(mnt);
  write_file("big", pattern(3 << 20), 0644);
  for (std::vector<std::string> options :
       {std::vector<std::string>{"-v"}, std::vector<std::string>{"-v", "-b"}}) {
    SCOPED_TRACE(options.size() == 1 ? "-v" : "-v -b");
    empty_dir("mnt");
    write_file("mnt/b", "old\n", 0644);
    FileState const before = state_of("mnt/b");
    options.insert(options.begin(), "--atomic");
    options.insert(options.end(), {"big", "mnt/b"});
    r = run(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tarvel: error writing 'mnt/b': No space left on device\n");
    expect_unchanged("mnt/b", before, "old file");
    EXPECT_EQ(names_in("mnt"), std::vector<std::string>{"b"});
  }
}

TEST_F(Publication, AtomicPutsBackWhatTookTheNameMeanwhile) {
  // The old file is replaced by a directory or by another file while the
  // copy waits for its data: that one is what the exchange takes out.
  std::vector<std::string> const option_sets[] = {
      {"--atomic"},
      {"--atomic", "-b", "-v"},
      {"--atomic", "-s", "--strip-program=/bin/true"},
  };
  for (auto const &options : option_sets)
    for (bool directory : {true, false}) {
      SCOPED_TRACE(options.back() + (directory ? ", a directory" : ", a file"));
      ASSERT_TRUE(remove_tree(path("d")));
      make_dir("d");
      write_file("d/dst", "OLD\n", 0644);
      std::vector<std::string> args = options;
      args.insert(args.end(), {"fifo", "d/dst"});
      FifoRun program(path("fifo"), [&] { return run(args); });
      ASSERT_TRUE(program.wait_for_reader());
      // The old file keeps its inode, which nothing else may get then.
      pin("d/dst");
      ASSERT_EQ(unlink(path("d/dst").c_str()), 0);
      if (directory) {
        make_dir("d/dst");
        write_file("d/dst/important", "keep\n", 0600);
      } else {
        write_file("d/dst", "theirs\n", 0640);
        pin("d/dst");
      }
      FileState const theirs = state_of("d/dst");
      ASSERT_TRUE(program.send("new\n"));
      RunResult const &r = program.finish();

      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "tarvel: 'd/dst' was replaced while it was being placed\n");
      expect_unchanged("d/dst", theirs, "what took the name");
      if (directory) {
        EXPECT_EQ(read_file("d/dst/important"), "keep\n");
        EXPECT_EQ(names_in("d/dst"), std::vector<std::string>{"important"});
      }
      EXPECT_EQ(names_in("d"), std::vector<std::string>{"dst"}) << "a copy or backup is left";
    }
}

TEST_F(Publication, FailedAtomicBackupNeverUndoesAnotherRunsInstall) {
  USABLE_STRACE_OR_SKIP(strace);
  // With -s the old file comes out into the private directory, which is
  // removed: what is kept must leave it first.
  for (bool stripped : {false, true}) {
    SCOPED_TRACE(stripped ? "-s" : "no -s");
    ASSERT_NO_FATAL_FAILURE(fresh_d());
    // The first run's backup fails (its name is a directory that is not
    // empty); its backup rename, the call after the exchange, is held, and
    // meanwhile a second run replaces the first run's new file.
    make_dir("d/dst~");
    write_file("d/dst~/keep", "kept\n", 0644);
    std::vector<std::string> args = {"--atomic", "-b", "v1", "dst"};
    if (stripped)
      args.insert(args.begin(), {"-s", "--strip-program=/bin/true"});
    Background first([&] {
      return run_traced_in_d(
          strace, {"-e", "trace=renameat2", "-e", "inject=renameat2:delay_enter=2000000:when=2"},
          args);
    });
    RunResult second = run_while_held(first, [&] { return read_file("d/dst") == "v1\n"; },
                                      {"--atomic", "-v", "v2", "dst"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "removed 'dst'\n'v2' -> 'dst'\n");
    EXPECT_EQ(second.err, "");
    RunResult const &r = first.finish();

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tarvel: cannot backup 'dst': Is a directory\n"
              "tarvel: cannot un-backup 'dst': File exists\n");
    EXPECT_EQ(read_file("d/dst"), "v2\n") << "the second run's install was undone";
    EXPECT_EQ(names_in("d/dst~"), std::vector<std::string>{"keep"});
    // The old file the first run could not back up stays under a hidden name.
    std::vector<std::string> const hidden = hidden_names_in("d");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(read_file("d/" + hidden[0]), "ORIGINAL\n");
  }
}

TEST_F(Publication, UnbackupLeavesAFileRenamedOntoTheName) {
  USABLE_STRACE_OR_SKIP(strace);
  // The copy's first write fails. Another file is renamed onto the name
  // while that write is held, before the un-backup looks at the name, or
  // while the un-backup's first removal is held, after its look.
  struct Case {
    char const *name;
    std::vector<std::string> injections;
    char const *held_at;  // the held call's start in the trace
  } const cases[] = {
      {"before the look", {"-e", "inject=write:error=ENOSPC:delay_exit=2000000:when=1"}, "write("},
      {"after the look",
       {"-e", "inject=write:error=ENOSPC:when=1", "-e",
        "inject=unlinkat:delay_enter=2000000:when=1"},
       "unlinkat("},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(fresh_d());
    std::vector<std::string> tracing = {"-e", "trace=write,unlinkat"};
    tracing.insert(tracing.end(), c.injections.begin(), c.injections.end());
    Background first([&] { return run_traced_in_d(strace, tracing, {"-b", "v1", "dst"}); });
    EXPECT_TRUE(wait_until([&] {
      return trace().find(c.held_at) != std::string::npos || first.done();
    })) << "the first run never got there";
    write_file("d/theirs", "theirs\n", 0644);
    pin("d/theirs");
    FileState const theirs = state_of("d/theirs");
    ASSERT_EQ(rename(path("d/theirs").c_str(), path("d/dst").c_str()), 0);
    RunResult const &r = first.finish();

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tarvel: error writing 'dst': No space left on device\n"
              "tarvel: cannot un-backup 'dst': File exists\n");
    expect_unchanged("d/dst", theirs, "the file renamed onto the name");
    EXPECT_EQ(read_file("d/dst~"), "ORIGINAL\n");
    EXPECT_EQ(names_in("d"), (std::vector<std::string>{"dst", "dst~", "v1", "v2"}));
  }
}

// Two runs at once, round after round, without any delay: whatever the
// order of their steps, a run that reports success has its file under the
// name, and the old file is never lost by a run that fails.
TEST_F(Publication, RunsAtOnceNeverLoseAFile) {
  struct Case {
    char const *name;
    std::vector<std::string> failing;  // fails: its backup cannot be made
    std::vector<std::string> other;
    bool tmpfs;  // the failing run runs out of space instead
  } const cases[] = {
      {"failed atomic backup", {"--atomic", "-b", "v1", "dst"}, {"--atomic", "v2", "dst"}, false},
      {"un-backup", {"-b", "big", "dst"}, {"--backup=numbered", "v2", "dst"}, true},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TmpfsMount> mnt;
    ASSERT_NO_FATAL_FAILURE(fresh_d());
    if (c.tmpfs) {
      if (!running_as_root()) {
        std::cout << "skipped the un-backup rounds: mounting a tmpfs needs root\n";
        continue;
      }
      mnt = std::make_unique<TmpfsMount>(path("d"), "size=1m");
      ASSERT_TRUE(mnt->ok()) << strerror(mnt->error());
      write_file("big", pattern(2 << 20), 0644);
    }
    int failed_other = 0;
    int const rounds = 300;
    for (int round = 0; round < rounds; round++) {
      empty_dir("d");
      write_file("d/dst", "ORIGINAL\n", 0644);
      write_file("d/v1", "v1\n", 0644);
      write_file("d/v2", "v2\n", 0644);
      if (c.tmpfs) {
        ASSERT_EQ(symlink(path("big").c_str(), path("d/big").c_str()), 0);
      } else {
        make_dir("d/dst~");
        write_file("d/dst~/keep", "kept\n", 0644);
      }
      Background failing([&] { return run_in_d(c.failing); });
      RunResult other = run_in_d(c.other);
      RunResult const &f = failing.finish();
      ASSERT_EQ(f.status, 1) << "round " << round << ": " << f.err;
      std::vector<std::string> contents;
      for (auto const &name : names_in("d"))
        if (name != "dst~" || c.tmpfs)
          contents.push_back(read_file("d/" + name));
      auto held = [&](char const *content) {
        return std::count(contents.begin(), contents.end(), content) != 0;
      };
      if (other.status == 0)
        ASSERT_EQ(read_file("d/dst"), "v2\n") << "round " << round << ": " << f.err;
      else
        failed_other++;
      ASSERT_TRUE(held("ORIGINAL\n") || (other.status == 0 && !c.tmpfs))
          << "round " << round << ": the old file was lost; " << f.err << other.err;
    }
    std::cout << c.name << ": the other run failed in " << failed_other << " of " << rounds
              << " rounds\n";
  }
}

TEST_F(Publication, AtomicBackupThatFailsPutsTheOldFileBack) {
  ASSERT_NO_FATAL_FAILURE(fresh_d());
  make_dir("d/dst~");
  write_file("d/dst~/keep", "kept\n", 0644);
  pin("d/dst");
  FileState const before = state_of("d/dst");
  RunResult r = run_in_d({"--atomic", "-b", "v1", "dst"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarvel: cannot backup 'dst': Is a directory\n");
  expect_unchanged("d/dst", before, "old file");
  EXPECT_EQ(names_in("d/dst~"), std::vector<std::string>{"keep"});
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"dst", "dst~", "v1", "v2"}));
}

// The copy is created exclusively under a hidden name of its own: a name
// that is taken is never opened, another one is drawn.
TEST_F(Publication, AtomicCopyDrawsAnotherHiddenNameWhenItsNameIsTaken) {
  USABLE_STRACE_OR_SKIP(strace);
  // Which open creates the copy: count them in a first run.
  ASSERT_NO_FATAL_FAILURE(fresh_d());
  RunResult counted = run_traced_in_d(strace, {"-e", "trace=openat"}, {"--atomic", "v1", "dst"});
  ASSERT_EQ(counted.status, 0) << counted.err;
  std::vector<std::string> lines = trace_lines();
  size_t nth = 0;
  for (size_t i = 0; i < lines.size() && nth == 0; i++)
    if (lines[i].find("\".tarvel-") != std::string::npos &&
        lines[i].find("O_CREAT|O_EXCL") != std::string::npos)
      nth = i + 1;
  ASSERT_NE(nth, 0u) << "no exclusive creation of a hidden copy:\n" << trace();

  ASSERT_NO_FATAL_FAILURE(fresh_d());
  RunResult r = run_traced_in_d(
      strace,
      {"-e", "trace=openat", "-e", "inject=openat:error=EEXIST:when=" + std::to_string(nth)},
      {"--atomic", "v1", "dst"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expect_file("d/dst", "v1\n", 0755, getuid(), getgid(), "new file");
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"dst", "v1", "v2"}));
  std::vector<std::string> created;
  for (auto const &line : trace_lines()) {
    size_t at = line.find("\".tarvel-");
    if (at != std::string::npos && line.find("O_CREAT|O_EXCL") != std::string::npos)
      created.push_back(line.substr(at, line.find('"', at + 1) - at + 1));
  }
  ASSERT_EQ(created.size(), 2u) << trace();
  EXPECT_NE(created[0], created[1]) << "the name taken was tried again";
}

// The calls of the program's process that add, remove or move a name in a
// directory, from the source's open (the line holding SOURCE_OPEN) to the
// end of the trace LINES: "openat" (creating), "linkat", "renameat2", ...
std::vector<std::string> directory_changes(std::vector<std::string> const &lines,
                                           std::string const &source_open) {
  static char const *const changing[] = {"link",     "linkat", "symlink",  "symlinkat", "unlink",
                                         "unlinkat", "rename", "renameat", "renameat2", "mkdir",
                                         "mkdirat",  "rmdir",  "mknod",    "mknodat"};
  std::vector<std::string> calls;
  bool after_open = false;
  for (auto const &line : lines) {
    if (!after_open) {
      after_open = line.find(source_open) != std::string::npos;
      continue;
    }
    size_t start;
    std::string const call = traced_call(line, &start);
    if (call.empty())
      continue;
    bool const creates =
        (call == "open" || call == "openat" || call == "openat2") &&
        (line.find("O_CREAT") != std::string::npos || line.find("O_TMPFILE") != std::string::npos);
    if (creates || std::find(std::begin(changing), std::end(changing), call) != std::end(changing))
      calls.push_back(line.substr(start));
  }
  return calls;
}

// An atomic copy changes its directory only where it must: once to create
// the copy under its hidden name, once to publish it (the rename that
// replaces nothing, or the exchange), and once more for what the exchange
// took out (removed, or moved to its backup name).
TEST_F(Publication, AtomicChangesTheDirectoryOnlyToCreateAndPublish) {
  USABLE_STRACE_OR_SKIP(strace);
  struct Case {
    char const *name;
    std::vector<std::string> args;
    size_t changes;
  } const cases[] = {
      {"new file", {"--atomic", "v1", "new"}, 2},
      {"replaced file", {"--atomic", "v1", "dst"}, 3},
      // The backup is linked before the exchange, so that it is there as soon
      // as the new file is, and the old file's other name goes after it.
      {"replaced file with a backup", {"--atomic", "-b", "v1", "dst"}, 4},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(fresh_d());
    RunResult r = run_traced_in_d(strace, {}, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string const placed = c.args[c.args.size() - 1];
    EXPECT_EQ(read_file("d/" + placed), "v1\n");
    std::vector<std::string> const lines = trace_lines();
    ASSERT_TRUE(std::any_of(
        lines.begin(), lines.end(),
        [](std::string const &line) { return line.find("\"v1\", O_RDONLY") != std::string::npos; }))
        << "the source's open is not in the trace:\n"
        << trace();
    std::vector<std::string> const calls = directory_changes(lines, "\"v1\", O_RDONLY");
    std::string listed;
    for (auto const &call : calls)
      listed += call + "\n";
    EXPECT_EQ(calls.size(), c.changes) << listed;
  }
}

}  // namespace
