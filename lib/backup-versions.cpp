// The highest numbered backup of each file among a directory's entries, kept as digits.
#include "backup-versions.h"

#include <cstring>

namespace {

bool is_digit(char c) {
  return '0' <= c && c <= '9';
}

// Whether the LENGTH digits at DIGITS make a number at least OTHER's; neither
// has a leading zero, so the longer is the larger.
bool version_at_least(char const *digits, size_t length, std::string const &other) {
  return other.size() < length ||
         (other.size() == length && memcmp(other.data(), digits, length) <= 0);
}

}  // namespace

void note_backup_entry(backup_versions *versions, char const *name) {
  // The number is the run of digits before the final "~"; the character
  // before it must be the "~" of ".~", so every entry is a backup of at most
  // one file.
  size_t namelen = strlen(name);
  if (namelen < 4 || name[namelen - 1] != '~') {
    return;
  }
  size_t digits_end = namelen - 1;
  size_t digits_start = digits_end;
  while (0 < digits_start && is_digit(name[digits_start - 1])) {
    digits_start--;
  }
  if (digits_start == digits_end || name[digits_start] == '0' || digits_start < 2 ||
      name[digits_start - 1] != '~' || name[digits_start - 2] != '.') {
    return;
  }
  size_t length = digits_end - digits_start;
  std::string &version = versions->highest[std::string(name, digits_start - 2)];
  if (version_at_least(name + digits_start, length, version)) {
    version.assign(name + digits_start, length);
  }
}

std::string next_backup_version(backup_versions const &versions, std::string const &base) {
  auto it = versions.highest.find(base);
  if (it == versions.highest.end()) {
    return std::string();
  }
  std::string next = it->second;
  size_t i = next.size();
  while (0 < i && next[i - 1] == '9') {
    next[--i] = '0';
  }
  if (i == 0) {
    next.insert(next.begin(), '1');
  } else {
    next[i - 1]++;
  }
  return next;
}
