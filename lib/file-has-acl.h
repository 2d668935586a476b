// Whether a file's access list says more than its permission bits: the
// compare mode must not leave such a file in place, since a copy would drop
// the extra entries.
#ifndef TARVEL_FILE_HAS_ACL_H
#define TARVEL_FILE_HAS_ACL_H

// 1 when the file open on FD has access entries beyond the owner, group and
// other entries of its mode (a named user or group, a mask), 0 when it has
// none or its file system keeps no lists, or -1 with errno set when the list
// cannot be read. Prints nothing.
int fd_has_extended_acl(int fd);

#endif
