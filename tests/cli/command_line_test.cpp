// The command line: operand counts, option checks and their messages.
#include "harness.h"

namespace {

class CommandLine : public ScratchTest {};

TEST_F(CommandLine, VersionPrintsAndSucceeds) {
  RunResult r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("tarvel (Orvan quenbox) ", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
