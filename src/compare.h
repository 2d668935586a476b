// The compare mode (-C): whether a destination already is exactly what
// placing the source would make of it, so that it can be left alone. The
// placing step asks need_copy before every copy; nothing here prints
// anything, since every doubt is a reason to copy and the copy engine then
// reports what is really wrong.
#ifndef TARVEL_COMPARE_H
#define TARVEL_COMPARE_H

#include <sys/types.h>

struct cp_options;
struct pinned_name;

// True if INPUT has bits beyond the file type and the permission bits: the
// set-user-ID, set-group-ID and sticky bits.
bool extra_mode(mode_t input);

// True if reading A_FD and B_FD to the end yields the same bytes. The caller
// has checked that the sizes agree; a read error counts as a difference.
bool have_same_content(int a_fd, int b_fd);

// True if the destination DST (pinned to its directory) must be written:
// anything short of a regular file with the source's size and content, the
// requested mode, and the owner and group a new copy would get (without -g,
// the directory's group in a set-group-ID directory), and no access entries
// beyond that mode. Every status check comes before any file is opened. When
// no copy is needed, *DEST_DESC is the destination, open for reading, and
// it already has every attribute asked for; otherwise *DEST_DESC is -1.
bool need_copy(char const *src_name, struct pinned_name *dst, cp_options const *x, int *dest_desc);

#endif
