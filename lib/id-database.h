// The user and group databases of another system (--user-database): a passwd
// or group file in the usual colon-separated format, read once at start-up
// so that -o and -g names can be looked up as the target system will know
// them. The front end reports the failures; this module prints nothing.
#ifndef TARVEL_ID_DATABASE_H
#define TARVEL_ID_DATABASE_H

#include <cstdint>
#include <string>
#include <vector>

// One entry: a name and its numeric id.
struct id_entry {
  std::string name;
  uintmax_t id;
};

// The entries of one file, in the file's order.
struct id_database {
  std::vector<id_entry> entries;
};

// The fields of a line: passwd has name:password:uid:gid:gecos:home:shell,
// group has name:password:gid:members; the id is the third field of both.
constexpr int passwd_fields = 7;
constexpr int group_fields = 4;

// Read FILE, whose lines have exactly N_FIELDS colon-separated fields, into
// *DB. Empty lines are skipped; any other line must have a non-empty name
// without a NUL byte and a decimal id of at most 2147483647. Returns 0, or -1
// with errno set: the error of the open or read, or EINVAL for a malformed
// line, whose number (from 1) is then left in *BAD_LINE.
int id_database_read(char const *file, int n_fields, id_database *db, unsigned long *bad_line);

// The first entry of DB named NAME, or null.
id_entry const *id_database_find(id_database const *db, char const *name);

#endif
