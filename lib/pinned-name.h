// A file name pinned to the directory that held it when it was first looked
// at. The directory is opened once, and every later step names the file by
// that directory's descriptor and the name's last component, so that a
// directory swapped for another, or for a link, anywhere on the path
// meanwhile changes nothing that the program does. The front end pins each
// destination before the copy engine examines it; the engine and the
// finishing steps carry the record to the end of that file.
#ifndef TARVEL_PINNED_NAME_H
#define TARVEL_PINNED_NAME_H

#include <sys/stat.h>

struct pinned_name {
  char const *name = nullptr;  // the whole name as given, for messages only
  char const *base = nullptr;  // its last component, relative to dir_fd ("." for "/")
  int dir_fd = -1;             // the directory (O_PATH), or -1 when it could not be opened
  int dir_errno = 0;           // why it could not be opened, else 0
  bool dir_known = false;      // dir_mode and dir_gid have been read (pinned_dir_status)
  mode_t dir_mode = 0;         // the directory's mode
  // and its group: what a new file in a set-group-ID directory gets
  gid_t dir_gid = static_cast<gid_t>(-1);
  // Tells this pin's directory from any other pinned in the run (a closed
  // pin's descriptor number comes back for the next): never 0.
  unsigned long serial = 0;
  // Whether files made in the directory may inherit an access list, read
  // once for the life of the pin by pinned_dir_may_pass_on_acl, which the
  // engine calls on a pin it otherwise only reads.
  mutable bool dir_acl_known = false;
  mutable bool dir_acl_passed_on = false;
};

// Pin NAME: open its directory part (following links on the way, as any
// look-up of the whole name would) without needing any permission on the
// directory itself. On failure P->dir_fd is -1 and P->dir_errno says why,
// so that the step that first needs the directory reports the error where
// a look-up of the whole name would have met it. Returns 0, or -1 with errno.
int pin_name(struct pinned_name *p, char const *name);

// Pin NAME to the directory open on DIR_FD, whose part of NAME before its
// last component has been resolved to that directory already (as a walk
// through the components does); the pin takes DIR_FD over, and NAME need not
// be short enough to be looked up whole.
void pin_name_at(struct pinned_name *p, int dir_fd, char const *name);

// Pin the directory DIR itself, for the files placed into it: open it as
// pin_name opens a name's directory part. P->name and P->base are left null,
// for the caller to set to each file's name in DIR and its last component.
// Returns 0, or -1 with errno (and P->dir_errno) set.
int pin_directory(struct pinned_name *p, char const *dir);

// Read the status of P's directory into P->dir_mode and P->dir_gid, once for
// the life of the pin. Returns 0, or -1 with errno set.
int pinned_dir_status(struct pinned_name *p);

// False when P's directory is known to hand no access list on to the files
// made in it (it has no default list, or its file system keeps none), so
// that a new file there has none beyond its mode; true when it has one or
// that cannot be told. The directory is asked once for the life of the pin.
// Prints nothing.
bool pinned_dir_may_pass_on_acl(struct pinned_name const *p);

// Close what P holds; P->dir_fd becomes -1.
void unpin_name(struct pinned_name *p);

// As fstatat(P->dir_fd, P->base, ST, FLAGS), or -1 with P->dir_errno when
// the directory could not be opened.
int pinned_stat(struct pinned_name const *p, struct stat *st, int flags);

#endif
