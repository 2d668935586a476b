// Joining a directory name and a file name with exactly one separator.
#ifndef TARVEL_FILENAMECAT_H
#define TARVEL_FILENAMECAT_H

// New string DIR + "/" + BASE (no separator after "/" or ""; leading slashes of
// BASE dropped). When BASE_IN_RESULT is not null it receives where BASE starts,
// one byte earlier when BASE began with a slash and the result has a byte there.
// mfile_name_concat returns null when memory runs out; file_name_concat ends
// the process instead.
char *mfile_name_concat(char const *dir, char const *base, char **base_in_result);
char *file_name_concat(char const *dir, char const *base, char **base_in_result);

#endif
