// Message-catalogue glue: every user-visible text goes through _() so that it
// is looked up in the program's text domain before it is printed.
#ifndef TARVEL_I18N_H
#define TARVEL_I18N_H

#include <libintl.h>

#define _(msgid) gettext(msgid)
#define N_(msgid) msgid

#endif
