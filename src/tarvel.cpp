#include "tarvel.h"

#include <cstdlib>

#include "error.h"
#include "i18n.h"
#include "progname.h"

int tarvel_main(int argc, char **argv) {
  (void)argc;
  set_program_name(argv[0]);
  error(EXIT_FAILURE, 0, "%s", _("not built yet"));
  exit(EXIT_FAILURE);
}
