// The placing drivers: one source onto one destination name, one source into
// a directory, one source after its missing leading directories (-D), and the
// -d action that makes a directory with its ancestors. Each copies through
// the engine (or leaves a matching destination alone, with -C), finishes the
// file, records it, and prints its own diagnostics; the caller only turns a
// false result into exit status 1 and goes on with the next operand.
#ifndef TARVEL_PLACE_H
#define TARVEL_PLACE_H

struct cp_options;
struct savewd;

// Place FROM under the name TO with everything asked for: the copy (or, with
// -C, the destination found already right), the strip program, the times,
// the owner, group and mode, the flush and the metalog line. True when TO is
// in place with all of them.
bool tarvel_file_in_file(char const *from, char const *to, cp_options const *x);

// Place FROM into the directory TO_DIR under FROM's last component.
bool tarvel_file_in_dir(char const *from, char const *to_dir, cp_options const *x);

// Create the missing leading directories of TO (mode 0755, the caller's ids),
// then place FROM under TO from the starting directory. TO is written to
// while the directories are made. True if the directories exist and the file
// was placed.
bool tarvel_file_in_file_parents(char const *from, char *to, cp_options *x);

// Create the target directory DIR of -D -t with its missing ancestors, as
// -D creates leading directories (mode 0755, the caller's ids, -v lines,
// metalog lines), from the starting directory, which is regained afterwards
// unless DIR and every one of the N_FILES sources FILE are absolute. True
// when DIR exists afterwards.
bool make_target_directory(char const *dir, int n_files, char **file, cp_options *x);

// The -d action for one operand DIR: make it with its missing ancestors and
// give it the mode, owner and group asked for. Returns 0 on success, 1 after
// a diagnostic.
int process_dir(char *dir, struct savewd *wd, void *options);

#endif
