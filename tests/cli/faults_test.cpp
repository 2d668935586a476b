// Failures in the middle of placing a file: a source that cannot be opened or
// read, a full file system, no inodes left, a read-only mount, a killed
// program, and failing operands among good ones.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "safety.h"

namespace {

// Brings about failures midway through placing a file and checks the exit status, the exact
// messages and what is left on disk. The faults are real ones from the kernel: small or read-only
// tmpfs mounts, /proc/self/mem, a socket, a FIFO and SIGKILL. A typical test prepares files, notes
// the old destination with state_of, runs the program and compares the result with that note. The
// order counts: files on a mount have to exist before it is filled or made read-only, and the note
// has to be taken before the run.
class Faults : public SafetyTest {};

TEST_F(Faults, NothingIsRemovedBeforeTheSourceIsOpen) {
  make_dir("own");
  ASSERT_TRUE(give_to_unprivileged(path("own")));
  // Unreadable for the caller: as root the program runs as the ordinary
  // identity, otherwise the caller's own mode-0 file is unreadable to it.
  write_file("src", "secret", 0);
  // Binding leaves a name in the file system that outlives the descriptor, so "sock" is still
  // there after close. Opening such a name fails with ENXIO, the "No such device or address"
  // expected below.
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The strcpy below checks no length, so this has to come first. The comparison is strict to
  // leave room for the ending null: with the 108 bytes Linux gives sun_path, a path of 107
  // characters passes and one of 108 does not.
  ASSERT_LT(path("sock").size(), sizeof address.sun_path);
  strcpy(address.sun_path, path("sock").c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0)
      << strerror(errno);
  close(sock);

  struct Case {
    char const *name;
    char const *src;
    bool as_nobody;
    bool needs_root;
    std::string err;
  } const cases[] = {
      {"source without read permission", "src", true, false,
       "tarvel: cannot open 'src' for reading: Permission denied\n"},
      {"socket source", "sock", false, false,
       "tarvel: cannot open 'sock' for reading: No such device or address\n"},
      {"first read fails", "/proc/self/mem", false, true,
       "tarvel: error reading '/proc/self/mem': Input/output error\n"},
  };
  // With -b the old file is renamed, without it removed. Both ways of clearing the name have to
  // wait for the source, so each source fault is tried with both, quiet and verbose.
  std::vector<std::string> const variants[] = {{}, {"-b"}, {"-v"}, {"-b", "-v"}};
  for (auto const &c : cases) {
    if (c.needs_root && !running_as_root())
      continue;
    for (auto const &variant : variants) {
      std::vector<std::string> args = variant;
      args.insert(args.end(), {c.src, "own/dst"});
      expect_failure_keeps_old_file("own", c.name, variant, args,
                                    c.as_nobody && running_as_root() ? as_nobody() : RunOptions{},
                                    c.err);
    }
  }
}

TEST_F(Faults, DestinationsFaultComesBeforeTheSourcesReadFault) {
  if (!running_as_root())
    GTEST_SKIP() << "reading /proc/self/mem fails this way only for root";
  make_dir("dir");
  make_dir("into");
  make_dir("a");
  // Both operands of the second case end in "mem", so the first one makes into/mem and the second
  // one then finds a file of this same run under its name.
  write_file("a/mem", "first", 0644);
  // The first two cases have two faults at once and expect only the destination's to be reported.
  // The third has a free name and shows that the read really does fail when nothing else stops the
  // operand.
  struct Case {
    char const *name;
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {"a directory under the name",
       {"-T", "/proc/self/mem", "dir"},
       "tarvel: cannot overwrite directory 'dir' with non-directory\n"},
      {"a file this run made under the name",
       {"a/mem", "/proc/self/mem", "into"},
       "tarvel: will not overwrite just-created 'into/mem' with '/proc/self/mem'\n"},
      {"a free name",
       {"/proc/self/mem", "new"},
       "tarvel: error reading '/proc/self/mem': Input/output error\n"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(names_in("dir").empty());
  EXPECT_EQ(read_file("into/mem"), "first");
}

TEST_F(Faults, FullFileSystemDuringTheCopy) {
  MOUNT_TMPFS_OR_SKIP(mnt, "mnt", "size=256k");
  // 1 MiB of data against a mount of 256 KiB: the destination can be created and partly written
  // before the space runs out, so the failure falls inside the copy.
  std::string const data = pattern(1 << 20);
  write_file("src", data, 0644);
  struct Case {
    char const *name;
    std::vector<std::string> options;
    bool old_exists;
    std::string out;
  } const cases[] = {
      {"no backup", {}, false, ""},
      {"backup put back", {"-b"}, true, ""},
      {"backup put back, verbose",
       {"-b", "-v"},
       true,
       "'src' -> 'mnt/dst' (backup: 'mnt/dst~')\n'mnt/dst~' -> 'mnt/dst' (unbackup)\n"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the last case left would take up space and show in the listing, so every case
    // starts with an empty mount.
    empty_dir("mnt");
    FileState before;
    if (c.old_exists) {
      write_file("mnt/dst", "old", 0644);
      before = state_of("mnt/dst");
    }
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"src", "mnt/dst"});
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "tarvel: error writing 'mnt/dst': No space left on device\n");
    if (c.old_exists) {
      expect_unchanged("mnt/dst", before, c.name);
      // Only "dst" may remain: a leftover "dst~" would mean the backup was copied back and not
      // renamed, or not put back at all.
      EXPECT_EQ(names_in("mnt"), std::vector<std::string>{"dst"});
    } else if (exists("mnt/dst")) {
      // A partial copy may stay, but never as a finished file.
      FileState partial = state_of("mnt/dst");
      EXPECT_EQ(partial.mode, 0600u);
      EXPECT_LT(partial.content.size(), data.size());
      EXPECT_EQ(names_in("mnt"), std::vector<std::string>{"dst"});
    }
  }
  EXPECT_EQ(read_file("src"), data);
}

TEST_F(Faults, KilledDuringTheCopyLeavesTheBackup) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  write_file("dst", pattern(200000, 'o'), 0644);
  FileState before = state_of("dst");
  // A shell notes its process id and becomes the program, so the test knows
  // whom to kill.
  FifoRun program(path("fifo"), [&] { return run_noting_pid({"-b", "fifo", "dst"}); });
  std::string const block = pattern(65536, 'n');
  ASSERT_TRUE(program.send(block));
  // Past the backup and through the first block: the program waits for more.
  ASSERT_TRUE(wait_until([&] {
    // Both conditions are needed. The backup's name shows that the old file was moved aside, and a
    // size of exactly 65536 shows that the first block reached the new file. The old file has
    // 200000 bytes, so it cannot be mistaken for the new one.
    struct stat st;
    return exists("dst~") && lstat(path("dst").c_str(), &st) == 0 &&
           st.st_size == static_cast<off_t>(block.size());
  }));
  pid_t pid = noted_pid();
  // kill with a process id of 0 would signal the test's own process group, and a negative one
  // other groups, so nothing but a real id may get past here.
  ASSERT_GT(pid, 0) << "no process id was noted";
  ASSERT_EQ(kill(pid, SIGKILL), 0) << strerror(errno);
  expect_killed_quietly(program.finish());
  expect_unchanged("dst~", before, "backup after the kill");
}

TEST_F(Faults, NoInodeLeft) {
  MOUNT_TMPFS_OR_SKIP(mnt, "mnt", "size=1m,nr_inodes=16");
  write_file("src", "data", 0644);
  write_file("mnt/old", "old", 0644);
  FileState before = state_of("mnt/old");
  // A fatal assertion inside a helper only returns from that helper. Without this wrapper the test
  // would go on with inodes still free, and the new file would be made. "old" is written
  // beforehand because it needs an inode too.
  ASSERT_NO_FATAL_FAILURE(use_up_inodes("mnt"));
  std::vector<std::string> const filled = names_in("mnt");
  // The second case needs -b: removing mnt/old would free its inode for the new file, while a
  // rename keeps it in use, so the creation fails and the backup has to be renamed back.
  RefusalCase const cases[] = {
      {"new file",
       {"src", "mnt/new"},
       "tarvel: cannot create regular file 'mnt/new': No space left on device\n"},
      {"backup put back",
       {"-b", "src", "mnt/old"},
       "tarvel: cannot create regular file 'mnt/old': No space left on device\n"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    expect_result(run(c.args), 1, "", c.err, c.what);
    expect_unchanged("mnt/old", before, c.what);
    // The listing includes the files that used up the inodes, so equality rules out both a new
    // name and a stray backup.
    EXPECT_EQ(names_in("mnt"), filled);
  }
}

TEST_F(Faults, ReadOnlyMount) {
  MOUNT_TMPFS_OR_SKIP(mnt, "ro", "size=64k");
  write_file("src", "data", 0644);
  write_file("ro/dst", "old", 0644);
  FileState before = state_of("ro/dst");
  ASSERT_TRUE(mnt.remount_read_only()) << strerror(errno);
  struct Case {
    std::vector<std::string> options;
    // The message shows which step came first on the old file: removal without -b, the backup's
    // rename with it. Either is refused before anything has changed.
    std::string err;
  } const cases[] = {
      {{}, "tarvel: cannot remove 'ro/dst': Read-only file system\n"},
      {{"-b"}, "tarvel: cannot backup 'ro/dst': Read-only file system\n"},
  };
  for (auto const &c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"src", "ro/dst"});
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    expect_unchanged("ro/dst", before, c.err);
    EXPECT_EQ(names_in("ro"), std::vector<std::string>{"dst"});
  }
}

TEST_F(Faults, FailingOperandsAmongGoodOnes) {
  make_dir("d");
  make_dir("dirsrc");
  for (char const *name : {"ok1", "ok2", "ok3"})
    write_file(name, std::string("content of ") + name, 0600);
  // Each failing operand is followed by a good one, so ok2 and ok3 arrive only if the run goes on
  // after a failure. The status is still 1 at the end.
  RunResult r = run({"-t", "d", "ok1", "missing", "ok2", "dirsrc", "ok3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tarvel: cannot stat 'missing': No such file or directory\n"
            "tarvel: omitting directory 'dirsrc'\n");
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments. The files themselves are expected with mode 0755, not the 0600 of
  // their sources.
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"ok1", "ok2", "ok3"}));
  for (char const *name : {"ok1", "ok2", "ok3"})
    expect_file(std::string("d/") + name, std::string("content of ") + name, 0755, getuid(),
                getgid(), name);
  EXPECT_EQ(names_in("dirsrc"), std::vector<std::string>{});
}

}  // namespace
