// The metalog lines of this run (--metalog): one for each placed file, read
// through its descriptor once it is finished, and one for each directory the
// run created. The line itself is made and appended by lib/metalog; this
// module decides what it records: the file's real location (the real path
// of the directory it is in, as that directory's descriptor gives it, and its
// own name) relative to the real path of --destdir, and the owner and group a
// run with privileges would have left. With --destdir it also refuses what
// would lie outside the staging directory, before it is placed.
#ifndef TARVEL_MANIFEST_H
#define TARVEL_MANIFEST_H

struct metalog_entry;
struct stat;
struct pinned_name;

// With --destdir, whether the entry BASE of the directory open on DIR_FD
// (AT_FDCWD: the working directory) lies in the staging directory, by its real
// location, or, with MAY_LEAD_TO_IT, is the staging directory's ancestor,
// which -D makes on the way to it. Anything else is refused with "%s lies
// outside the destdir %s", before anything is changed there. SHOWN names the
// entry in messages. PIN_SERIAL is the serial of the pinned name whose
// directory DIR_FD is, or 0: a pinned directory's path, once found, is not
// asked again for each file placed there. Returns true without --destdir;
// false after a diagnostic.
bool entry_inside_destdir(int dir_fd, char const *base, char const *shown, bool may_lead_to_it,
                          unsigned long pin_serial);

// With --destdir, whether the -d operand DIR (relative to the working
// directory) would lie in the staging directory: its longest leading part
// that is a directory now, by its real location (links followed), and the
// rest of the name below it. Refuses it otherwise, as entry_inside_destdir
// does. Returns true without --destdir; false after a diagnostic.
bool directory_inside_destdir(char const *dir);

// With --metalog, read what the line of the placed file open on DESC, named
// NAME, records (its status and digest) into *ENTRY; a time after
// SOURCE_DATE_EPOCH is recorded as it. DIGEST is the SHA-256 of its data
// when the copy computed it on the way, or null to read the file for it. It
// is read before the file is closed and published, so that the line says
// what took the name. Returns false after a diagnostic.
bool read_placed_file(char const *name, int desc, unsigned char const *digest,
                      metalog_entry *entry);

// With --metalog, fill *ENTRY with the line of the symbolic link NAME, with
// status SB, that holds TARGET (kept by the caller until the line is
// written): the -o and -g owner and group where given, else with
// --unprivileged user and group 0, else the link's own.
void read_placed_link(char const *name, char const *target, struct stat const *sb,
                      metalog_entry *entry);

// With --metalog, append the line of ENTRY (from read_placed_file or read_placed_link) for the
// file placed under DST. Returns false after a diagnostic.
bool log_placed_file(struct pinned_name const *dst, metalog_entry const *entry);

// With --metalog, append the line of the directory NAME, relative to the
// directory open on DIR_FD (AT_FDCWD: the working directory); DIR names it in
// messages. A name that is a link to a directory is recorded as the
// directory it leads to. Only a -d operand itself (FINAL) takes -o and -g; an ancestor is
// recorded with the ids it has, or with --unprivileged as user and group 0.
// Returns false after a diagnostic.
bool log_placed_directory(int dir_fd, char const *name, char const *dir, bool final);

#endif
