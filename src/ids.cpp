// Turning the names of -o and -g into user and group ids.
#include "ids.h"

#include <grp.h>
#include <pwd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "error.h"
#include "filenamecat.h"
#include "i18n.h"
#include "id-database.h"
#include "quotearg.h"
#include "settings.h"
#include "xmalloc.h"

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

// Read the file BASE of the directory DIR as a database whose lines have
// N_FIELDS fields; a file that cannot be read or has a malformed line is
// fatal.
id_database read_database(char const *dir, char const *base, int n_fields) {
  std::unique_ptr<char, free_deleter> file(file_name_concat(dir, base, nullptr));
  id_database db;
  unsigned long bad_line = 0;
  if (id_database_read(file.get(), n_fields, &db, &bad_line) != 0) {
    if (errno == EINVAL && bad_line != 0)
      error(EXIT_FAILURE, 0, _("%s, line %lu: malformed entry"), quote(file.get()), bad_line);
    error(EXIT_FAILURE, errno, _("error reading %s"), quote(file.get()));
  }
  return db;
}

// The id of NAME in the target's database DB, with the name kept in
// *RECORD_NAME for the metalog, or else NAME read as a number.
template <typename Id>
Id target_id(id_database const &db, char const *name, char const *invalid_message,
             char const **record_name) {
  if (id_entry const *entry = id_database_find(&db, name)) {
    *record_name = name;
    return static_cast<Id>(entry->id);
  }
  return numeric_id<Id>(name, invalid_message);
}

}  // namespace

void get_ids(char const *owner_name, char const *group_name, char const *database_dir) {
  owner_id = static_cast<uid_t>(-1);
  group_id = static_cast<gid_t>(-1);
  owner_record_name = nullptr;
  group_record_name = nullptr;
  if (database_dir != nullptr) {
    // The build machine's own databases are not asked at all: a name they
    // know may have another id on the target, or none.
    id_database users = read_database(database_dir, "passwd", passwd_fields);
    id_database groups = read_database(database_dir, "group", group_fields);
    if (owner_name != nullptr)
      owner_id = target_id<uid_t>(users, owner_name, _("invalid user %s"), &owner_record_name);
    if (group_name != nullptr)
      group_id = target_id<gid_t>(groups, group_name, _("invalid group %s"), &group_record_name);
    return;
  }

  if (owner_name != nullptr) {
    struct passwd *pw = getpwnam(owner_name);
    owner_id = pw != nullptr ? pw->pw_uid : numeric_id<uid_t>(owner_name, _("invalid user %s"));
    endpwent();
  }

  if (group_name != nullptr) {
    struct group *gr = getgrnam(group_name);
    group_id = gr != nullptr ? gr->gr_gid : numeric_id<gid_t>(group_name, _("invalid group %s"));
    endgrent();
  }
}
