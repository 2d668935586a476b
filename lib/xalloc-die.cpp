// The end of the process on memory exhaustion.
#include "xalloc-die.h"

#include <cstdlib>

#include "error.h"
#include "i18n.h"

void xalloc_die(void) {
  error(exit_failure, 0, "%s", _("memory exhausted"));
  // error() with a non-zero status does not return.
  abort();
}
