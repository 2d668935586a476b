// Taking the set-user-ID and set-group-ID bits off a file that is about to
// lose one of its names. A program replaced by a new copy lives on through
// any other hard link to it, which someone may have made to keep an old,
// perhaps vulnerable, set-ID program; the copy engine calls this before it
// removes an old destination.
#ifndef TARVEL_SET_ID_LINKS_H
#define TARVEL_SET_ID_LINKS_H

// If BASE in the directory open on DIR_FD (an O_PATH descriptor will do) is
// a regular file with a set-user-ID or set-group-ID bit and more than one
// link, take those bits off it, through a descriptor opened without following
// a link, and leave its other mode bits alone. Returns 0 (also when there
// was nothing to do or no file), or -1 with errno set; prints nothing.
int drop_set_id_of_linked_at(int dir_fd, char const *base);

#endif
