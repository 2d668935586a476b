// Giving a directory its final owner, group and mode, through an open
// descriptor where there is one so that the directory checked is the one
// changed. Used by make_dir_parents once the final directory exists.
#ifndef TARVEL_DIRCHOWNMOD_H
#define TARVEL_DIRCHOWNMOD_H

#include <sys/types.h>

// Change the directory open on FD (or, when FD is negative, named DIR) to
// OWNER and GROUP (-1 leaves one unchanged) and make the MODE_BITS bits of its
// mode equal to MODE. MKDIR_MODE is the mode it was just created with, or -1
// when it existed before; a directory made here is changed by name without
// following a final symbolic link, and through FD only when it still is the
// one made (this process's, with no permission MKDIR_MODE did not give). FD
// is always closed. Returns 0, or -1 with errno set (ENOTDIR when the file is
// not a directory, EEXIST when it is not the one made); prints nothing.
int dirchownmod(int fd, char const *dir, mode_t mkdir_mode, uid_t owner, gid_t group, mode_t mode,
                mode_t mode_bits);

#endif
