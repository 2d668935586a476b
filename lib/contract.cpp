// The stop for a broken internal invariant, in every build.
#include "contract.h"

#include <cstdio>
#include <cstdlib>

#include "progname.h"

void contract_failed(char const *condition, char const *file, unsigned line, char const *function) {
  // abort need not flush stdio, so pending output goes out first.
  fflush(stdout);
  if (program_name != nullptr)
    fprintf(stderr, "%s: ", program_name);
  fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, condition);
  fflush(stderr);
  abort();
}
