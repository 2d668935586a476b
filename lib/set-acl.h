// qset_acl, qset_acl_new_file and qset_acl_created with the diagnostic: the forms the copy
// engine calls.
#ifndef TARVEL_SET_ACL_H
#define TARVEL_SET_ACL_H

#include <sys/types.h>

// As qset_acl; on failure prints "setting permissions for NAME" with the system's
// error text and returns the non-zero result.
int set_acl(char const *name, int desc, mode_t mode);

// As qset_acl_new_file, with the same diagnostic as set_acl: for the file the copy
// engine has just created.
int set_acl_new_file(char const *name, int desc, mode_t mode);

// As qset_acl_created, with the same diagnostic as set_acl: for the copy the engine has
// just created and holds open on DESC.
int set_acl_created(char const *name, int desc, mode_t mode,
                    mode_t created_mode = static_cast<mode_t>(-1), bool may_have_list = true);

#endif
