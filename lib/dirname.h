// The directory part of a file name, by text alone.
#ifndef TARVEL_DIRNAME_H
#define TARVEL_DIRNAME_H

#include <cstddef>

#include "basename.h"

// Length of NAME's directory part without trailing slashes (a leading slash stays).
size_t dir_len(char const *name);

// New string with NAME's directory part, "." when it has none. mdir_name returns
// null when memory runs out; dir_name ends the process instead.
char *mdir_name(char const *name);
char *dir_name(char const *name);

#endif
