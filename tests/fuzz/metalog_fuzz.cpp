// Fuzz target for the metalog's text: any bytes as a name make a line whose
// name field holds no byte that a reader takes for syntax or a pattern, and
// that reads back to the same bytes; and the path made of any directory, name
// and staging directory has no empty, "." or ".." component and says where
// the file is.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "metalog.h"
#include "mtree_field.h"

namespace {

[[noreturn]] void fail(char const *what, std::string const &first, std::string const &second) {
  fprintf(stderr, "%s: \"%s\" \"%s\"\n", what, first.c_str(), second.c_str());
  abort();
}

void check_line(std::string const &name) {
  struct metalog_entry entry = {};
  entry.name = name.c_str();
  entry.is_dir = true;
  entry.mode = 0755;
  char *line = metalog_line(name.c_str(), &entry);
  std::string const text = line;
  free(line);
  if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1)
    fail("the line is not one line", name, text);
  std::string const field = text.substr(0, text.find(' '));
  std::string bytes;
  if (!unescape_field(field, &bytes))
    fail("the name field holds a bare syntax byte or a broken escape", name, field);
  if (bytes != name)
    fail("the name field reads back to other bytes", name, field);
  if (text.compare(field.size(), 10, " type=dir ") != 0)
    fail("the name field does not end at the first space", name, text);
}

// The components of NAME between slashes, empty ones included.
std::vector<std::string> split(std::string const &name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t const slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos)
      return parts;
    start = slash + 1;
  }
}

// The components of the absolute NAME without empty ones, or false when
// NAME is not in the form the function takes.
bool real_form(std::string const &name, std::vector<std::string> *components) {
  if (name.empty() || name[0] != '/')
    return false;
  for (std::string const &part : split(name)) {
    if (part == "." || part == "..")
      return false;
    if (!part.empty())
      components->push_back(part);
  }
  return true;
}

void check_relative(std::string const &dir, char const *base, char const *destdir) {
  std::vector<std::string> place, top;
  std::string const base_name = base ? base : "";
  bool const valid = real_form(dir, &place) && real_form(destdir ? destdir : "/", &top) &&
                     base_name != "." && base_name != ".." &&
                     base_name.find('/') == std::string::npos;
  if (!base_name.empty())
    place.push_back(base_name);

  bool outside = false;
  errno = 0;
  char *made = metalog_relative_path(dir.c_str(), base, destdir, &outside);
  if (!made) {
    if (valid || errno != EINVAL)
      fail("a name in its real form is refused", dir, base_name);
    return;
  }
  std::string const path = made;
  free(made);
  if (!valid)
    fail("a name not in its real form is taken", dir, base_name);

  // "." and the components below the staging directory, or the absolute
  // path: never an empty, "." or ".." component past the leading ".".
  std::vector<std::string> parts = split(path);
  if (!outside && parts[0] != ".")
    fail("a path inside does not start with \".\"", dir, path);
  if (outside && !(parts[0].empty() && (path == "/" || parts.size() > 1)))
    fail("a path outside is not absolute", dir, path);
  if (path == "/")
    parts.pop_back();
  for (size_t i = 1; i < parts.size(); i++) {
    if (parts[i].empty() || parts[i] == "." || parts[i] == "..")
      fail("the path has an empty, \".\" or \"..\" component", dir, path);
  }

  // The components say where the file is: below the staging directory, or
  // everything when outside it.
  std::vector<std::string> const rest(parts.begin() + 1, parts.end());
  bool const below = top.size() <= place.size() &&
                     std::vector<std::string>(place.begin(), place.begin() + top.size()) == top;
  if (outside == below)
    fail("inside and outside are mixed up", dir, path);
  std::vector<std::string> const expected =
      outside ? place : std::vector<std::string>(place.begin() + top.size(), place.end());
  if (rest != expected)
    fail("the path names another file", dir, path);
}

}  // namespace

// The input holds up to three names separated by NUL bytes: a directory, a
// base name and a staging directory (either of the last two null when it is
// missing). Each name also makes a line.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  std::string const input(reinterpret_cast<char const *>(data), size);
  std::vector<std::string> names;
  size_t start = 0;
  while (names.size() < 3) {
    size_t const separator = input.find('\0', start);
    names.push_back(
        input.substr(start, separator == std::string::npos ? separator : separator - start));
    if (separator == std::string::npos)
      break;
    start = separator + 1;
  }
  // Whatever follows a third NUL byte is part of no name.
  for (std::string const &name : names)
    check_line(name);
  char const *base = names.size() > 1 ? names[1].c_str() : nullptr;
  char const *destdir = names.size() > 2 ? names[2].c_str() : nullptr;
  check_relative(names[0], base, destdir);
  return 0;
}
