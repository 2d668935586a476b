// Taking the set-user-ID and set-group-ID bits off a file that is about to
// lose one of its names. A program replaced by a new copy lives on through
// any other hard link to it, which someone may have made to keep an old,
// perhaps vulnerable, set-ID program; the copy engine calls this before it
// removes an old destination.
#ifndef TARVEL_SET_ID_LINKS_H
#define TARVEL_SET_ID_LINKS_H

#include <sys/stat.h>

// If BASE in the directory open on DIR_FD (an O_PATH descriptor will do) is
// a regular file with a set-user-ID or set-group-ID bit and more than one
// link, take those bits off it, through a descriptor opened without following
// a link, and leave its other mode bits alone. Returns 0 (also when there
// was nothing to do or no file), or -1 with errno set; prints nothing.
int drop_set_id_of_linked_at(int dir_fd, char const *base);

// Before BASE in the directory open on DIR_FD is given up: as
// drop_set_id_of_linked_at, when EXAMINED (its status from the look that
// decided to replace it) has a set-ID bit; a file examined without one costs
// no system call. The links are counted now, so a link made since the look
// counts too. The result is not reported: where the bits cannot go (another
// user's file), the name is given up all the same.
void drop_set_id_before_removal(int dir_fd, char const *base, struct stat const *examined);

#endif
