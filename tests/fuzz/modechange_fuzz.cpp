// Fuzz target for mode strings: any text either fails to compile or compiles
// into changes that, applied to any starting mode of a file or a directory,
// give only mode bits and touch only the bits they report as changed.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modechange.h"

namespace {

// Stop the run with the input and what went wrong; libFuzzer saves the input.
[[noreturn]] void fail(std::string const &mode_string, char const *what, mode_t oldmode, bool dir,
                       mode_t umask_value) {
  fprintf(stderr, "mode %s: %s (start %#o, %s, umask %#o)\n", mode_string.c_str(), what,
          static_cast<unsigned>(oldmode), dir ? "directory" : "file",
          static_cast<unsigned>(umask_value));
  abort();
}

// Starting modes with and without file-type bits and set-ID bits, since only
// the twelve mode bits may reach the result.
mode_t const start_modes[] = {0,
                              0644,
                              0755,
                              02700,
                              06777,
                              07777,
                              S_IFREG | 0744,
                              S_IFDIR | 02775,
                              S_IFLNK | 0777,
                              static_cast<mode_t>(~0u)};
mode_t const umask_values[] = {0, 022, 027, 07777};

// The value of MODE_STRING when it is made of octal digits only (07777 + 1
// for anything larger), else -1.
long numeric_value(std::string const &mode_string) {
  if (mode_string.empty() || mode_string.find_first_not_of("01234567") != std::string::npos) {
    return -1;
  }
  long value = 0;
  for (char digit : mode_string) {
    value = 8 * value + (digit - '0');
    if (value > static_cast<long>(CHMOD_MODE_BITS)) {
      return static_cast<long>(CHMOD_MODE_BITS) + 1;
    }
  }
  return value;
}

void check_changes(std::string const &mode_string, mode_change const *changes) {
  if (mode_string.find_first_not_of("ugoa=+-rwxXst,01234567") != std::string::npos) {
    fail(mode_string, "compiled although it holds a character of no mode syntax", 0, false, 0);
  }
  long number = numeric_value(mode_string);
  if (number > static_cast<long>(CHMOD_MODE_BITS)) {
    fail(mode_string, "compiled although the number exceeds 07777", 0, false, 0);
  }

  for (mode_t oldmode : start_modes) {
    for (bool dir : {false, true}) {
      for (mode_t umask_value : umask_values) {
        mode_t mode_bits = ~static_cast<mode_t>(0);
        mode_t newmode = mode_adjust(oldmode, dir, umask_value, changes, &mode_bits);
        if ((newmode & ~CHMOD_MODE_BITS) != 0) {
          fail(mode_string, "result has bits beyond 07777", oldmode, dir, umask_value);
        }
        if ((mode_bits & ~CHMOD_MODE_BITS) != 0) {
          fail(mode_string, "changed-bit set has bits beyond 07777", oldmode, dir, umask_value);
        }
        if (((newmode ^ oldmode) & CHMOD_MODE_BITS & ~mode_bits) != 0) {
          fail(mode_string, "a bit outside the changed-bit set changed", oldmode, dir, umask_value);
        }
        if (mode_adjust(oldmode, dir, umask_value, changes, nullptr) != newmode) {
          fail(mode_string, "result depends on whether the changed bits are asked for", oldmode,
               dir, umask_value);
        }
        if (number >= 0) {
          // A number sets every bit, except that up to four digits leave a
          // directory's set-ID bits alone unless they set them.
          mode_t expected = static_cast<mode_t>(number);
          if (dir && mode_string.size() < 5) {
            expected |= oldmode & (S_ISUID | S_ISGID);
          }
          if (newmode != expected) {
            fail(mode_string, "a number does not give exactly its mode", oldmode, dir, umask_value);
          }
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  // A mode string is a C string: it ends at the first NUL byte.
  std::string mode_string(reinterpret_cast<char const *>(data), size);
  mode_string.resize(strlen(mode_string.c_str()));

  mode_change *changes = mode_compile(mode_string.c_str());
  if (changes != nullptr) {
    check_changes(mode_string, changes);
    free(changes);
  }
  return 0;
}
