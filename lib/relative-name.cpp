/*
 * Works on names as text alone, without asking the file system. Both other functions split their
 * input with name_components and build the result from the pieces.
 */
#include "relative-name.h"

#include <vector>

std::vector<std::string> name_components(std::string const &name) {
  std::vector<std::string> result;
  size_t at = 0;
  while (at < name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string::npos)
      end = name.size();
    if (end > at)
      result.push_back(name.substr(at, end - at));
    at = end + 1;
  }
  return result;
}

std::string lexically_absolute(std::string const &name, std::string const &start) {
  std::string result;
  // An empty NAME gives START itself, as name[0] is then the terminating NUL.
  for (std::string const &component : name_components(name[0] == '/' ? name : start + "/" + name)) {
    if (component == "..") {
      size_t cut = result.rfind('/');
      // The result is empty or starts with a slash, so this takes off one component: "/a/b"
      // becomes "/a", and "/a" becomes empty.
      result.erase(cut == std::string::npos ? 0 : cut);
    } else if (component != ".") {
      result += "/" + component;
    }
  }
  return result.empty() ? "/" : result;
}

bool relative_file_name(std::string const &dir, std::string const &file, std::string *relative) {
  if (dir.empty() || dir[0] != '/' || file.empty() || file[0] != '/')
    return false;
  std::vector<std::string> from = name_components(dir);
  std::vector<std::string> to = name_components(file);
  if (to.empty())
    return false;
  // The last component of FILE is kept even when DIR holds it: a link in
  // "/a/b" to "/a/b" itself is "../b".
  size_t shared = 0;
  while (shared < from.size() && shared + 1 < to.size() && from[shared] == to[shared])
    shared++;
  relative->clear();
  // From "/a/b" to "/a/c/d" one component is shared, giving "../" and then "c/d".
  for (size_t i = shared; i < from.size(); i++)
    *relative += "../";
  for (size_t i = shared; i < to.size(); i++) {
    *relative += to[i];
    if (i + 1 < to.size())
      *relative += '/';
  }
  return true;
}
