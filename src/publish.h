// The --atomic publication: the new file is made beside the destination
// without its name (unnamed, or under a hidden name), finished there by the
// front end, and only then put under the destination name in one step, so
// that the name always holds a complete file. A copy that is given up leaves
// nothing behind.
#ifndef TARVEL_PUBLISH_H
#define TARVEL_PUBLISH_H

#include <sys/types.h>

struct cp_options;
struct placed_copy;

// Create the new file of an atomic copy of DST_NAME with permission bits
// MODE in DST_NAME's directory: unnamed where the kernel offers it and
// NEED_NAME is false, else under a fresh hidden name left in *TEMP_NAME.
// Returns the descriptor, or -1 after a diagnostic naming DST_NAME.
int create_temporary(char const *dst_name, bool need_name, mode_t mode, char **temp_name);

// Put an atomic copy over DST_NAME in one step: first the file under the name
// gets its backup name as a second link, when a backup was asked for, then the
// copy takes the name, so that the name always holds the old or the new
// complete file. Records the copy as created by this run. Does nothing for a
// copy that is not atomic. Returns false after a diagnostic naming DST_NAME,
// with the copy and any backup link it made removed again; the old file is
// then untouched under its name. Releases what COPY holds but its descriptor.
bool publish_copy(char const *dst_name, struct placed_copy *copy, struct cp_options const *x);

// Give up an atomic copy that has not been published: its hidden name, if it
// has one, is removed. Releases what COPY holds but its descriptor.
void discard_copy(struct placed_copy *copy);

#endif
