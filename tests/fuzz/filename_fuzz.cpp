// Fuzz target for the textual file-name helpers: splitting a name into its
// directory part and last component and joining names again keep the
// identities their headers promise, for any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basename.h"
#include "dirname.h"
#include "filenamecat.h"

namespace {

[[noreturn]] void fail(char const *what, std::string const &first, std::string const &second) {
  fprintf(stderr, "%s: \"%s\" \"%s\"\n", what, first.c_str(), second.c_str());
  abort();
}

bool only_slashes(std::string const &text) {
  return text.find_first_not_of('/') == std::string::npos;
}

// Drop trailing slashes, all of them.
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

// What a name resolves through, by text alone: whether it is absolute, its
// components other than empty and "." ones, and whether it must be a
// directory (a trailing slash or a last "." component). Two names with equal
// forms name the same file.
struct name_form {
  bool absolute = false;
  std::vector<std::string> components;
  bool directory = false;
  bool operator==(name_form const &) const = default;
};

name_form form_of(std::string const &name) {
  name_form form;
  form.absolute = !name.empty() && name[0] == '/';
  size_t start = 0;
  std::string component;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) {
      end = name.size();
    }
    component = name.substr(start, end - start);
    if (!component.empty() && component != ".") {
      form.components.push_back(component);
    }
    start = end + 1;
  }
  form.directory = !name.empty() && (name.back() == '/' || component == ".");
  return form;
}

void check_split(std::string const &name) {
  char const *text = name.c_str();
  char const *last = last_component(text);
  size_t last_offset = static_cast<size_t>(last - text);
  if (last < text || last_offset > name.size()) {
    fail("last_component points outside the name", name, "");
  }
  std::string head = name.substr(0, last_offset);
  std::string tail = name.substr(last_offset);
  if (tail.empty() != only_slashes(name)) {
    fail("the last component is empty exactly when the name is only slashes", name, "");
  }
  if (!tail.empty() && (tail[0] == '/' || (!head.empty() && head.back() != '/'))) {
    fail("the last component does not start a component", name, "");
  }
  if (without_trailing_slashes(tail).find('/') != std::string::npos) {
    fail("the last component holds a slash before its trailing ones", name, "");
  }

  for (std::string const &part : {name, tail}) {
    size_t length = base_len(part.c_str());
    if (length > part.size() || (length == 0) != part.empty()) {
      fail("base_len leaves the name's length or drops its last character", part, "");
    }
    if (!only_slashes(part.substr(length)) || (length > 1 && part[length - 1] == '/')) {
      fail("base_len does not cut exactly the trailing slashes", part, "");
    }
  }

  size_t dir_length = dir_len(text);
  if (dir_length > last_offset) {
    fail("dir_len reaches into the last component", name, "");
  }
  // Directory part, separating slashes and last component give the name back.
  if (!only_slashes(name.substr(dir_length, last_offset - dir_length))) {
    fail("something other than slashes lies between directory part and last component", name, "");
  }
  // The directory part is everything before the last component less its
  // trailing slashes, except that a leading slash stays.
  size_t expected_length = without_trailing_slashes(head).size();
  if (expected_length == 0 && !name.empty() && name[0] == '/') {
    expected_length = 1;
  }
  if (dir_length != expected_length) {
    fail("dir_len is not the directory part less its trailing slashes", name, "");
  }

  char *dir = dir_name(text);
  std::string expected_dir = dir_length == 0 ? "." : name.substr(0, dir_length);
  if (expected_dir != dir) {
    fail("dir_name is not the directory part", name, dir);
  }
  if (!name.empty()) {
    char *joined = file_name_concat(dir, last, nullptr);
    if (!(form_of(joined) == form_of(name))) {
      fail("directory part joined with the last component names something else", name, joined);
    }
    free(joined);
  }
  free(dir);
}

void check_join(std::string const &dir, std::string const &base) {
  char *base_in_result = nullptr;
  char *joined = file_name_concat(dir.c_str(), base.c_str(), &base_in_result);
  std::string result = joined;

  size_t first_kept = base.find_first_not_of('/');
  std::string kept_base = first_kept == std::string::npos ? "" : base.substr(first_kept);
  if (result.size() < kept_base.size() ||
      result.compare(result.size() - kept_base.size(), kept_base.size(), kept_base) != 0) {
    fail("the join does not end with the name less its leading slashes", dir, base);
  }
  std::string head = result.substr(0, result.size() - kept_base.size());
  if (dir.empty()         ? !head.empty()
      : only_slashes(dir) ? head != dir
                          : without_trailing_slashes(head) != without_trailing_slashes(dir) ||
                                head.size() != without_trailing_slashes(head).size() + 1) {
    fail("the join is not the directory and exactly one separator", dir, base);
  }
  if (!(form_of(result) == form_of(dir.empty() ? kept_base : dir + "/" + kept_base))) {
    fail("the join names something else than directory, slash and name", dir, base);
  }

  // Where the name starts, one byte earlier when it began with a slash, but
  // always within the result.
  size_t base_offset = head.size();
  if (!base.empty() && base[0] == '/' && base_offset > 0) {
    base_offset--;
  }
  if (base_in_result != joined + base_offset) {
    fail("the join reports the wrong start of the name", dir, base);
  }
  free(joined);
}

}  // namespace

// The input holds two names separated by a NUL byte: the first is split, and
// both are joined, as directory and name.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  std::string input(reinterpret_cast<char const *>(data), size);
  size_t separator = input.find('\0');
  std::string first = input.substr(0, separator);
  std::string second;
  if (separator != std::string::npos) {
    second = input.substr(separator + 1);
    second.resize(strlen(second.c_str()));
  }

  check_split(first);
  check_split(second);
  check_join(first, second);
  check_join(second, first);
  return 0;
}
