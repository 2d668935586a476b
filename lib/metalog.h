// The metalog: a manifest in the mtree text format with one line for each file
// the program places and each directory it creates, appended so that parallel
// runs writing to the same file never mix their lines. The front end computes
// the entry after finishing a file; this module makes the path the line
// records from where the file really is, turns the entry into a line and
// appends it, and prints nothing.
#ifndef TARVEL_METALOG_H
#define TARVEL_METALOG_H

#include <cstddef>

#include <sys/types.h>
#include <time.h>

// What one line records. NAME is the destination as the program was given it;
// SIZE, MTIME and SHA256 are read only for files.
struct metalog_entry {
  char const *name;          // destination name, relative or absolute
  bool is_dir;               // a directory line rather than a file line
  uid_t uid;                 // recorded owner
  gid_t gid;                 // recorded group
  mode_t mode;               // permission bits with set-ID and sticky bits
  off_t size;                // files only: size in bytes
  struct timespec mtime;     // files only: modification time
  unsigned char sha256[32];  // files only: digest of the content
  char const *uname;         // the owner's name to record, or null to look it up
  char const *gname;         // the group's name to record, or null to look it up
  char const *link;          // a symbolic link's target: the line is a link line
};

// The manifest path of the file BASE in the directory whose real path is DIR,
// or of DIR itself when BASE is null or empty: what a line records once the
// front end knows where a file really is. DIR is absolute and has no "." or
// ".." components, as the kernel gives it (metalog_directory_path); DESTDIR is
// the real path of the staging directory in the same form, or null for "/".
// Repeated and trailing slashes in both are ignored. The two are compared
// component by component, never as text, so "/st" is not inside "/stage". A
// file at or below DESTDIR is "." or "./" and the components below it, and
// *OUTSIDE is set to false; any other is its absolute path ("/" for the root),
// and *OUTSIDE is set to true. Past the leading ".", the result never holds an
// empty, "." or ".." component. Returns a string allocated with xmalloc,
// or null with errno EINVAL when DIR or DESTDIR is not absolute or has a "."
// or ".." component, or BASE is "." or ".." or holds a slash.
char *metalog_relative_path(char const *dir, char const *base, char const *destdir, bool *outside);

// The real path of the directory open on DIR_FD (an O_PATH descriptor will
// do): absolute, with no empty, "." or ".." component, and no links. It comes
// from /proc/self/fd when that is mounted and its text leads back to the same
// directory; otherwise it is found by walking up through ".." and looking for
// each directory in its parent, through descriptors, without changing or
// asking for the working directory. Returns a string allocated with xmalloc,
// or null with errno set: ENOENT when the directory has been removed (the
// kernel then adds " (deleted)" to the name), ENOTDIR when DIR_FD is no
// directory, or the error of the failing step of the walk (EACCES for a
// parent that cannot be read).
char *metalog_directory_path(int dir_fd);

// The line for ENTRY under the manifest path PATH (from metalog_relative_path),
// for a symbolic link (LINK set) "type=link", uname, gname, mode and
// "link=" with LINK escaped like PATH; otherwise
// ending in "\n": PATH, type, uname, gname and mode, and for
// a file size, time and sha256digest. Owner and group are the names from the
// user and group databases, or "uid=N" and "gid=N" in place of the uname and
// gname fields when the databases do not know the ids; the entry's own
// UNAME and GNAME, when set, are recorded instead of a look-up. In PATH and in the
// names, bytes outside '!'..'~' and the bytes '\\', '#', '*', '?' and '[' are
// written as a backslash and three octal digits: readers of the format end a
// field at a space, take '\\' for an escape and '#' for a comment, and match
// a name with '*', '?' or '[' as a pattern, against other files too. Returns a
// string allocated with xmalloc.
char *metalog_line(char const *path, struct metalog_entry const *entry);

// Open FILE for appending lines, creating it with MODE (less the process's
// umask) when it does not exist. A final symbolic link is followed, but the
// open never waits (a FIFO without a reader is refused at once) and the file
// opened must be a regular file. Returns a close-on-exec descriptor that is
// never 0, 1 or 2, or -1 with errno set; *NOT_REGULAR is then true when FILE
// is neither a regular file nor a directory (errno is EINVAL), and false for
// any other failure (a directory fails with EISDIR, as open does).
int metalog_open(char const *file, mode_t mode, bool *not_regular);

// Append LINE (LEN bytes, one whole line) to the metalog open on FD, holding an
// exclusive flock on FD for the whole write so that processes sharing the file
// never interleave their lines. A write that fails part way through is cut off
// again where possible, so a full disk leaves no partial line behind. Returns
// 0, or -1 with errno set.
int metalog_append(int fd, char const *line, size_t len);

#endif
