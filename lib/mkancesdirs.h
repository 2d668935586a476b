// Creation of the missing ancestors of a file name. The name is walked from
// left to right; a caller-supplied callback creates each ancestor and the
// walk then enters it, so that every component is created relative to its
// parent and no name longer than the system's limit is ever passed whole.
#ifndef TARVEL_MKANCESDIRS_H
#define TARVEL_MKANCESDIRS_H

#include <cstddef>

#include "savewd.h"

// Create (through MAKE_DIR) and enter every ancestor of FILE, saving the
// working directory in WD before the first change. MAKE_DIR(file, component,
// arg) gets FILE cut after the ancestor, the ancestor's own name and
// MAKE_DIR_ARG; it returns 0 (created, readable), 1 (created, maybe not
// readable) or -1 with errno set. FILE is written to during the walk; after a
// failure to enter an ancestor it stays cut after that ancestor. Returns the
// offset of FILE's last component, -1 with errno set, or -2 when a child
// process now does the work.
ptrdiff_t mkancesdirs(char *file, struct savewd *wd,
                      int (*make_dir)(char const *file, char const *component, void *arg),
                      void *make_dir_arg);

#endif
