// The owner and group asked for with -o and -g, turned into ids: a name the
// user or group database knows (the system's, or with --user-database the
// target's passwd and group files), or else a number.
#ifndef TARVEL_IDS_H
#define TARVEL_IDS_H

// Set owner_id from OWNER_NAME and group_id from GROUP_NAME (the settings of
// src/settings.h); a null name gives -1, which leaves that id unchanged. A
// name that exists in the database wins over its numeric reading. A name
// that is neither is fatal ("invalid user %s", "invalid group %s").
// With DATABASE_DIR (--user-database) the names are looked up in
// DATABASE_DIR/passwd and DATABASE_DIR/group instead, both read first
// whether or not a name is given; an unreadable or malformed file is fatal,
// naming the file (and the line). A name found there is also left in
// owner_record_name or group_record_name, for the metalog.
void get_ids(char const *owner_name, char const *group_name, char const *database_dir);

#endif
