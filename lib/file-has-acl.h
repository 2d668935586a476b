// Whether a file's access list says more than its permission bits: the
// compare mode must not leave such a file in place, since a copy would drop
// the extra entries. And whether a directory hands an access list on to the
// files made in it: the copy engine asks once per destination directory, so
// that a new file in a directory without one needs no look at its own list.
#ifndef TARVEL_FILE_HAS_ACL_H
#define TARVEL_FILE_HAS_ACL_H

// 1 when the file open on FD has access entries beyond the owner, group and
// other entries of its mode (a named user or group, a mask), 0 when it has
// none or its file system keeps no lists, or -1 with errno set when the list
// cannot be read. Prints nothing.
int fd_has_extended_acl(int fd);

// 1 when the directory open on DIR_FD (an O_PATH descriptor will do) has a
// default access list, which every file made in it inherits; 0 when it has
// none or its file system keeps no lists; -1 with errno set when that cannot
// be told (no /proc to reach an O_PATH descriptor's file through, among
// others). Prints nothing.
int dir_has_default_acl(int dir_fd);

#endif
