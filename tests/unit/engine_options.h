// The copy engine's options record as the front end fills it, for the unit
// tests that drive the engine directly.
#ifndef TARVEL_TESTS_UNIT_ENGINE_OPTIONS_H
#define TARVEL_TESTS_UNIT_ENGINE_OPTIONS_H

#include "copy.h"
#include "settings.h"

inline cp_options front_end_options(backup_type backups = no_backups, bool verbose = false) {
  cp_options x;
  cp_option_init(&x);
  x.backup_type = backups;
  x.verbose = verbose;
  return x;
}

#endif
