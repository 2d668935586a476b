/*
 * Makes a file system inside an image file and mounts it, step by step in the constructor: check
 * for root, find the programs, create the image, run mkfs, run mount. A step that fails leaves its
 * reason in why_ and returns at once, so mounted_ becomes true only when all of them have
 * succeeded. unavailable_ tells a machine that lacks something from a real failure. The destructor
 * acts only when mounted_ is set.
 */
#include "loop_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "child.h"
#include "safety.h"

LoopFileSystem const kXfs = {"xfs", "mkfs.xfs", "xfsprogs", "-m reflink=1"};
LoopFileSystem const kBtrfs = {"btrfs", "mkfs.btrfs", "btrfs-progs", ""};

namespace {

// Run PROGRAM with ARGS (ARGS[0] is its name) and wait for it. Returns its
// result, output included.
ChildResult run_command(std::string const &program, std::vector<std::string> const &args) {
  // The pointers lead into the strings of ARGS, which must stay unchanged until the child has
  // called execv.
  std::vector<char *> argv;
  for (auto const &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  return run_bare_child([&] {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    close(null_fd);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; 127 is the shell's status for a command it cannot find.
    return 127;
  });
}

std::string describe(std::vector<std::string> const &args, ChildResult const &r) {
  std::string text;
  for (auto const &a : args)
    text += a + " ";
  return text + "failed (status " + std::to_string(r.status) + "): " + r.out + r.err;
}

}  // namespace

LoopMount::LoopMount(LoopFileSystem const &fs, std::string image, std::string dir, off_t size)
    : image_(std::move(image)), dir_(std::move(dir)) {
  if (geteuid() != 0) {
    unavailable_ = true;
    why_ = std::string("needs root to mount a loop-mounted ") + fs.type;
    return;
  }
  std::string const mkfs = find_program(fs.mkfs);
  std::string const mount_program = find_program("mount");
  if (mkfs.empty() || mount_program.empty()) {
    unavailable_ = true;
    why_ = mkfs.empty()
               ? std::string(fs.mkfs) + " is not installed (Debian package " + fs.package + ")"
               : "mount is not installed";
    return;
  }

  int fd = open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, size) != 0) {
    // The message is built before close, which could change errno.
    why_ = "cannot make the image " + image_ + ": " + strerror(errno);
    if (fd >= 0)
      close(fd);
    return;
  }
  close(fd);

  std::vector<std::string> mkfs_args = {fs.mkfs, "-q", "-f"};
  std::string options = fs.options;
  // Split at the spaces: "-m reflink=1" becomes the two arguments "-m" and "reflink=1", and an
  // empty string adds none.
  for (size_t start = 0; start < options.size();) {
    size_t end = options.find(' ', start);
    if (end == std::string::npos)
      end = options.size();
    mkfs_args.push_back(options.substr(start, end - start));
    start = end + 1;
  }
  mkfs_args.push_back(image_);
  ChildResult made = run_command(mkfs, mkfs_args);
  if (made.status != 0) {
    why_ = describe(mkfs_args, made);
    return;
  }

  std::vector<std::string> const mount_args = {"mount", "-t", fs.type, "-o", "loop", image_, dir_};
  ChildResult mounted = run_command(mount_program, mount_args);
  if (mounted.status != 0) {
    why_ = describe(mount_args, mounted);
    // A kernel without the file system cannot run the test at all.
    unavailable_ = (mounted.out + mounted.err).find("unknown filesystem type") != std::string::npos;
    return;
  }
  mounted_ = true;
}

LoopMount::~LoopMount() {
  if (!mounted_)
    return;
  // The loop device was set up to go with the last unmount. A program the test
  // left running may still hold the mount busy.
  if (umount(dir_.c_str()) != 0 && umount2(dir_.c_str(), MNT_DETACH) != 0)
    ADD_FAILURE() << "cannot unmount " << dir_ << ": " << strerror(errno);
  unlink(image_.c_str());
}
