// The copy engine's options record as the front end fills it, for the unit
// tests that drive the engine directly.
#ifndef TARVEL_TESTS_UNIT_ENGINE_OPTIONS_H
#define TARVEL_TESTS_UNIT_ENGINE_OPTIONS_H

#include "copy.h"

inline cp_options front_end_options(backup_type backups = no_backups, bool verbose = false) {
  cp_options x;
  cp_options_default(&x);
  x.copy_as_regular = true;
  x.dereference = DEREF_ALWAYS;
  x.unlink_dest_before_opening = true;
  x.interactive = I_UNSPECIFIED;
  x.sparse_mode = SPARSE_AUTO;
  x.reflink_mode = REFLINK_NEVER;
  x.data_copy_required = true;
  x.set_mode = true;
  x.mode = 0600;
  x.backup_type = backups;
  x.verbose = verbose;
  return x;
}

#endif
