// Purely textual splitting of a file name: its last component and that
// component's length without trailing slashes. Only '/' separates components.
#ifndef TARVEL_BASENAME_H
#define TARVEL_BASENAME_H

#include <cstddef>

// Pointer into NAME at its last component; trailing slashes stay part of it,
// and a name made only of slashes (or empty) gives the empty string at its end.
char *last_component(char const *name);

// Length of NAME without trailing slashes, keeping at least one character.
size_t base_len(char const *name);

#endif
