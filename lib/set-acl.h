// qset_acl with the diagnostic: the form the copy engine calls.
#ifndef TARVEL_SET_ACL_H
#define TARVEL_SET_ACL_H

#include <sys/types.h>

// As qset_acl; on failure prints "setting permissions for NAME" with the system's
// error text and returns the non-zero result.
int set_acl(char const *name, int desc, mode_t mode);

#endif
