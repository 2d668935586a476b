// What a --link=relative link holds: its source made relative to the
// destination's directory, by the components of both real paths, so that
// the link leads to the source wherever the tree is moved as a whole (a
// staging directory, an archive made from it).
#ifndef TARVEL_LINK_TARGET_H
#define TARVEL_LINK_TARGET_H

#include <string>

struct pinned_name;

// The name leading from DST's pinned directory to SOURCE (as given, from the
// working directory), into *TARGET. The destination's directory is the real
// path of the pinned descriptor; the source's is the real path of its
// directory, with SOURCE's own last component kept as it is (a link is not
// followed), so that ".." and links on either path are what they really
// lead to. A source that does not exist yet is allowed: the missing part of
// its directory is taken by its text from the nearest directory that exists.
// Returns false after a diagnostic.
bool relative_link_target(char const *source, struct pinned_name const *dst, std::string *target);

#endif
