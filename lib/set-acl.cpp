// The permission step with its diagnostic.
#include "set-acl.h"

#include <cerrno>

#include "error.h"
#include "i18n.h"
#include "qset-acl.h"
#include "quotearg.h"

// Report a failed permission step on NAME; returns RESULT.
static int report(char const *name, int result) {
  if (result != 0)
    error(0, errno, _("setting permissions for %s"), quote(name));
  return result;
}

int set_acl(char const *name, int desc, mode_t mode) {
  return report(name, qset_acl(name, desc, mode));
}

int set_acl_new_file(char const *name, int desc, mode_t mode) {
  return report(name, qset_acl_new_file(name, desc, mode));
}

int set_acl_created(char const *name, int desc, mode_t mode, mode_t created_mode,
                    bool may_have_list) {
  return report(name, qset_acl_created(name, desc, mode, created_mode, may_have_list));
}
