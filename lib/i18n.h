// Message-catalogue glue: every user-visible text goes through _() so that it
// is looked up in the program's text domain before it is printed. The look-up
// first loads the program's locale, which the program leaves until it has
// something to say (program-locale.h).
#ifndef TARVEL_I18N_H
#define TARVEL_I18N_H

#include <libintl.h>

#include "program-locale.h"

// The catalogue's text for MSGID in the program's locale, or MSGID itself. A format
// is checked against its arguments as MSGID, as gettext's would be.
__attribute__((format_arg(1))) inline char *program_gettext(char const *msgid) {
  ensure_program_locale();
  return gettext(msgid);
}

#define _(msgid) program_gettext(msgid)
#define N_(msgid) msgid

#endif
