// The owner and group asked for with -o and -g, turned into ids: a name the
// user or group database knows, or else a number.
#ifndef TARVEL_IDS_H
#define TARVEL_IDS_H

// Set owner_id from OWNER_NAME and group_id from GROUP_NAME (the settings of
// src/settings.h); a null name gives -1, which leaves that id unchanged. A
// name that exists in the database wins over its numeric reading. A name
// that is neither is fatal ("invalid user %s", "invalid group %s").
void get_ids(char const *owner_name, char const *group_name);

#endif
