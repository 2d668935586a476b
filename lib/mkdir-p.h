// Creation of a directory together with its missing ancestors, ending with
// the owner, group and mode asked for. The final directory exists with a
// restricted mode until its owner and special bits are set, so that nobody
// can slip into it meanwhile. The -d operand loop and -D use it.
#ifndef TARVEL_MKDIR_P_H
#define TARVEL_MKDIR_P_H

#include <sys/types.h>

#include "savewd.h"

// Make DIR and, through MAKE_ANCESTOR (none: no ancestors are made), its
// missing ancestors, saving the working directory in WD before the first
// change; the working directory may be left anywhere below. ANNOUNCE(DIR,
// OPTIONS) is called once the final directory has been made here. The
// MODE_BITS bits of its mode become those of MODE; OWNER and GROUP (-1 for
// unchanged) are applied; an existing directory is accepted and adjusted
// likewise unless PRESERVE_EXISTING. DIR is written to during the walk.
// Returns true on success or when a child process now does the work; false
// after a message on standard error.
bool make_dir_parents(char *dir, struct savewd *wd,
                      int (*make_ancestor)(char const *, char const *, void *), void *options,
                      mode_t mode, void (*announce)(char const *, void *), mode_t mode_bits,
                      uid_t owner, gid_t group, bool preserve_existing);

// The common case of make_dir_parents in fewer steps: when every ancestor of
// DIR exists, DIR is made in one call, with the same restricted mode, and
// finished through a descriptor exactly as make_dir_parents would finish it,
// without changing the working directory. Returns 1 when DIR was made and
// finished (ANNOUNCE was called), 0 when nothing was done and DIR must go
// through make_dir_parents (an ancestor is missing, DIR exists, or the saved
// working directory of WD is in error), or -1 after a message on standard
// error, when DIR was made but could not be finished.
int make_dir_directly(char const *dir, struct savewd *wd, void *options, mode_t mode,
                      void (*announce)(char const *, void *), mode_t mode_bits, uid_t owner,
                      gid_t group);

#endif
