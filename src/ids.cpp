// Turning the names of -o and -g into user and group ids.
#include "ids.h"

#include <grp.h>
#include <pwd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>

#include "error.h"
#include "i18n.h"
#include "quotearg.h"
#include "settings.h"

namespace {

// Largest id accepted in numeric form for -o and -g.
uintmax_t const MAXID = 2147483647;

// Read TEXT as an id: an unsigned number in automatic base, at most MAXID.
// A minus sign is refused, and so is anything after the number: a typo such
// as "08" or "1e3" must not give files to user 0 or 1.
bool read_numeric_id(char const *text, uintmax_t *id) {
  char const *p = text;
  while (isspace(static_cast<unsigned char>(*p)))
    p++;
  if (*p == '-')
    return false;
  char *end;
  errno = 0;
  uintmax_t value = strtoumax(p, &end, 0);
  if (end == p || *end != '\0' || errno == ERANGE || value > MAXID)
    return false;
  *id = value;
  return true;
}

// NAME, which no database entry has, read as a number; not a valid one is
// fatal with INVALID_MESSAGE.
template <typename Id>
Id numeric_id(char const *name, char const *invalid_message) {
  uintmax_t id = 0;
  if (!read_numeric_id(name, &id))
    error(EXIT_FAILURE, 0, invalid_message, quote(name));
  return static_cast<Id>(id);
}

}  // namespace

void get_ids(char const *owner_name, char const *group_name) {
  owner_id = static_cast<uid_t>(-1);
  if (owner_name != nullptr) {
    struct passwd *pw = getpwnam(owner_name);
    owner_id = pw != nullptr ? pw->pw_uid : numeric_id<uid_t>(owner_name, _("invalid user %s"));
    endpwent();
  }

  group_id = static_cast<gid_t>(-1);
  if (group_name != nullptr) {
    struct group *gr = getgrnam(group_name);
    group_id = gr != nullptr ? gr->gr_gid : numeric_id<gid_t>(group_name, _("invalid group %s"));
    endgrent();
  }
}
