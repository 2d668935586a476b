// Fuzz target for the backup-method words: argmatch over the backup vocabulary
// must agree with a brute-force reading of its contract for every word.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "argmatch.h"
#include "backupfile.h"

namespace {

[[noreturn]] void fail(std::string const &word, char const *what, ptrdiff_t got) {
  fprintf(stderr, "word \"%s\": %s (argmatch gave %td)\n", word.c_str(), what, got);
  abort();
}

ptrdiff_t vocabulary_size() {
  ptrdiff_t n = 0;
  while (backup_args[n] != nullptr) {
    n++;
  }
  return n;
}

bool starts_with(char const *word, std::string const &prefix) {
  return strncmp(word, prefix.c_str(), prefix.size()) == 0;
}

// The contract read literally: the exact word if there is one, else the first
// word the input starts, unless two such words mean different methods.
ptrdiff_t expected_match(std::string const &arg) {
  ptrdiff_t first = -1;
  for (ptrdiff_t i = 0; backup_args[i] != nullptr; i++) {
    if (arg == backup_args[i]) {
      return i;
    }
  }
  for (ptrdiff_t i = 0; backup_args[i] != nullptr; i++) {
    if (!starts_with(backup_args[i], arg)) {
      continue;
    }
    if (first == -1) {
      first = i;
    } else if (backup_types[i] != backup_types[first]) {
      return -2;
    }
  }
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  std::string arg(reinterpret_cast<char const *>(data), size);
  arg.resize(strlen(arg.c_str()));

  ptrdiff_t got = argmatch(arg.c_str(), backup_args, backup_types, sizeof backup_types[0]);
  if (got < -2 || got >= vocabulary_size()) {
    fail(arg, "result is neither -2, -1 nor an index of the vocabulary", got);
  }
  if (got >= 0 && !starts_with(backup_args[got], arg)) {
    fail(arg, "the matched word does not start with the input", got);
  }
  for (ptrdiff_t i = 0; backup_args[i] != nullptr; i++) {
    if (arg == backup_args[i] && got != i) {
      fail(arg, "an exact word does not give its own index", got);
    }
  }
  if (got != expected_match(arg)) {
    fail(arg, "differs from the brute-force match", got);
  }

  // Without values every pair of candidates is ambiguous.
  ptrdiff_t unvalued = argmatch(arg.c_str(), backup_args, nullptr, 0);
  size_t candidates = 0;
  ptrdiff_t exact = -1;
  for (ptrdiff_t i = 0; backup_args[i] != nullptr; i++) {
    candidates += starts_with(backup_args[i], arg);
    if (arg == backup_args[i]) {
      exact = i;
    }
  }
  ptrdiff_t unvalued_expected = exact >= 0        ? exact
                                : candidates == 0 ? -1
                                : candidates == 1 ? got
                                                  : -2;
  if (unvalued != unvalued_expected) {
    fail(arg, "without values, a shared prefix is not reported as ambiguous", unvalued);
  }
  return 0;
}
