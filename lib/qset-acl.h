// Giving a file exactly a permission mode together with the minimal access list for
// it, so that no entry of an earlier list grants more than the mode. Used through
// set_acl by the copy engine on every new copy; for a copy it has just created,
// the list is written only when the file inherited one.
#ifndef TARVEL_QSET_ACL_H
#define TARVEL_QSET_ACL_H

#include <sys/types.h>

// Give NAME (or the file open on DESC, when DESC is not -1) exactly MODE, set-user-ID,
// set-group-ID and sticky bits included, and the minimal access list for it; a file
// system without lists gets a plain mode change. Returns 0, or -1 with errno set;
// prints nothing.
int qset_acl(char const *name, int desc, mode_t mode);

// As qset_acl, for a file that has none of the set-user-ID, set-group-ID and sticky
// bits, such as one just created with a mode without them: where the list write sets
// the permission bits, the mode is changed as well only when MODE has one of those
// bits, so a plain mode costs one call instead of two.
int qset_acl_new_file(char const *name, int desc, mode_t mode);

// As qset_acl_new_file, for a file just created exclusively by this process and open
// on DESC (not -1): the list is written only when the file inherited an extended one
// from its directory's default list, and otherwise the mode is changed only when the
// creation left the file without exactly MODE (a umask, a default list that takes
// bits away). CREATED_MODE is the file's mode as the caller read it after the
// creation (or knows it, the creation mask being 0), or (mode_t) -1 to have it
// read here. MAY_HAVE_LIST false says the caller knows the file inherited no
// list (its directory has no default list), so that nothing is read here.
// Returns 0, or -1 with errno set; prints nothing.
int qset_acl_created(char const *name, int desc, mode_t mode,
                     mode_t created_mode = static_cast<mode_t>(-1), bool may_have_list = true);

// fchmod (DESC, MODE) when DESC is not -1, else chmod (NAME, MODE); that call's result.
int chmod_or_fchmod(char const *name, int desc, mode_t mode);

#endif
