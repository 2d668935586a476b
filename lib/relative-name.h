// The name of one file relative to a directory, by the components of their
// real paths: what a symbolic link in that directory holds to lead to the
// file (--link=relative), and the components of a name that both it and the
// link's target use. Prints nothing.
#ifndef TARVEL_RELATIVE_NAME_H
#define TARVEL_RELATIVE_NAME_H

#include <string>
#include <vector>

// The components of NAME, absolute or not, in order and without empty ones:
// "/a//b/" gives "a" and "b". "." and ".." are kept as they stand.
std::vector<std::string> name_components(std::string const &name);

// NAME made absolute against START (absolute), with its ".", ".." and empty
// components taken out by the text alone; the root's ".." is the root.
std::string lexically_absolute(std::string const &name, std::string const &start);

// The name leading from the directory DIR to FILE: as many ".." as DIR has
// components past the ones it shares with FILE's directory, then FILE's
// components past those, FILE's last one always among them. Both are
// absolute and free of "." and ".." components (as real paths are); repeated
// and trailing slashes are ignored, and the comparison is by components,
// never by text, so "/st" is not a prefix of "/stage". False when either is
// not absolute or FILE has no component.
bool relative_file_name(std::string const &dir, std::string const &file, std::string *relative);

#endif
