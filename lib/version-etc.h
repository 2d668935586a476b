// The --version text and the fixed lines around the --help text.
#ifndef TARVEL_VERSION_ETC_H
#define TARVEL_VERSION_ETC_H

#include <cstddef>
#include <cstdio>

// Print the version text for COMMAND_NAME (may be null) of PACKAGE at VERSION
// on STREAM, naming the authors that follow (at least one), ended by a null
// pointer. Ten or more authors are shown as nine and "others".
void version_etc(FILE *stream, char const *command_name, char const *package, char const *version,
                 /* char const *author1, ..., */...) __attribute__((sentinel));

// The same with an array of N_AUTHORS names.
void version_etc_arn(FILE *stream, char const *command_name, char const *package,
                     char const *version, char const *const *authors, size_t n_authors);

// "Try '%s --help' for more information." on standard error.
void emit_try_help(void);

// The note on mandatory arguments inside the option list, on standard output.
void emit_mandatory_arg_note(void);

// The help footer (home page, translation bugs, documentation) on standard output.
void emit_ancillary_info(void);

#endif
