// -C over large files: the content is compared block by block to the last
// byte, so one differing byte anywhere, the last one included, makes a copy,
// and an identical file is left exactly as it was.
#include <sys/stat.h>
#include <unistd.h>

#include "safety.h"

namespace {

class CompareContent : public SafetyTest {};

TEST_F(CompareContent, OneDifferingByteAnywhereCopies) {
  // The comparison reads blocks of 512 KiB: sizes and differences on both
  // sides of a block's end.
  size_t const block = 512 * 1024;
  struct Case {
    char const *name;
    size_t size;
    long differ_at;  // the byte that differs, or -1
  } const cases[] = {
      {"identical, one block", block, -1},
      {"identical, large", 3 * block + 4097, -1},
      {"last byte of one block", block, static_cast<long>(block) - 1},
      {"last byte, one past a block", block + 1, static_cast<long>(block)},
      {"last byte of a large file", 3 * block + 4097, 3 * static_cast<long>(block) + 4096},
      {"first byte of the last block", 3 * block + 4097, 3 * static_cast<long>(block)},
      {"first byte", 3 * block + 4097, 0},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    empty_dir(".");
    std::string const data = pattern(c.size);
    std::string old = data;
    if (c.differ_at >= 0)
      old[c.differ_at] ^= 0x20;
    write_file("src", data, 0644);
    write_file("dst", old, 0755);
    pin("dst");
    FileState const before = state_of("dst");

    RunResult r = run({"-C", "src", "dst"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    if (c.differ_at < 0) {
      expect_unchanged("dst", before, c.name);
      EXPECT_EQ(state_of("dst").mtime.tv_nsec, before.mtime.tv_nsec);
      EXPECT_EQ(state_of("dst").mtime.tv_sec, before.mtime.tv_sec);
    } else {
      EXPECT_NE(state_of("dst").ino, before.ino) << "the destination was left alone";
      expect_file("dst", data, 0755, getuid(), getgid(), c.name);
    }
    expect_file("src", data, 0644, getuid(), getgid(), c.name);
  }
}

}  // namespace
