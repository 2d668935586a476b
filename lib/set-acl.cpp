// The permission step with its diagnostic.
#include "set-acl.h"

#include <cerrno>

#include "error.h"
#include "i18n.h"
#include "qset-acl.h"
#include "quotearg.h"

int set_acl(char const *name, int desc, mode_t mode) {
  int result = qset_acl(name, desc, mode);
  if (result != 0)
    error(0, errno, _("setting permissions for %s"), quote(name));
  return result;
}
