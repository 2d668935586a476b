// The metalog: a manifest in the mtree text format with one line for each file
// the program places and each directory it creates, appended so that parallel
// runs writing to the same file never mix their lines. The front end computes
// the entry after finishing a file; this module turns it into a line and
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
};

// The manifest path of NAME. NAME is made absolute against START_DIR (an
// absolute directory name, or null when it is unknown), and "." components and
// repeated or trailing slashes are removed; ".." components are kept as
// written, since following them would need the file system. The result is
// relative to DESTDIR (normalised the same way, a relative one against
// START_DIR; null means "/"): "./" and the rest for a name below DESTDIR, "."
// for DESTDIR itself, and the absolute name for one outside it. A relative NAME
// with a null START_DIR cannot be placed, so it is taken as relative to DESTDIR
// already: "./" and the normalised name (never "././"), or ".". Returns a
// string allocated with xmalloc.
char *metalog_path(char const *name, char const *start_dir, char const *destdir);

// The line for ENTRY under the manifest path PATH (from metalog_path), ending
// in "\n": PATH, type, uname, gname and mode, and for a file size, time and
// sha256digest. Owner and group are the names from the user and group
// databases, or "uid=N" and "gid=N" in place of the uname and gname fields when
// the databases do not know the ids. Bytes outside '!'..'~', '\\' and '#' in
// PATH and in the names are written as a backslash and three octal digits.
// Returns a string allocated with xmalloc.
char *metalog_line(char const *path, struct metalog_entry const *entry);

// Open FILE for appending lines, creating it with mode 0644 (less the umask)
// when it does not exist. Returns a close-on-exec descriptor that is never 0,
// 1 or 2, or -1 with errno set.
int metalog_open(char const *file);

// Append LINE (LEN bytes, one whole line) to the metalog open on FD, holding an
// exclusive flock on FD for the whole write so that processes sharing the file
// never interleave their lines. A write that fails part way through is cut off
// again where possible, so a full disk leaves no partial line behind. Returns
// 0, or -1 with errno set.
int metalog_append(int fd, char const *line, size_t len);

#endif
