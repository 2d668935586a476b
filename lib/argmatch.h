// Matching a command-line word against a fixed vocabulary, accepting any
// unambiguous prefix, and the report that lists the valid words when a word
// matches nothing. Used for the backup method names.
#ifndef TARVEL_ARGMATCH_H
#define TARVEL_ARGMATCH_H

#include <cstddef>

// Index of ARG in the null-terminated ARGLIST: an exact match, else the first
// word that ARG is a prefix of. VALLIST (an array parallel to ARGLIST of
// VALSIZE-byte values, or null) decides ambiguity: prefix matches whose values
// differ byte for byte are ambiguous. Returns -1 for no match, -2 for an
// ambiguous one.
ptrdiff_t argmatch(char const *arg, char const *const *arglist, void const *vallist,
                   size_t valsize);

// Print "invalid argument" (PROBLEM -1) or "ambiguous argument" (PROBLEM -2)
// for VALUE in CONTEXT as a diagnostic; the process continues.
void argmatch_invalid(char const *context, char const *value, ptrdiff_t problem);

// Write "Valid arguments are:" and the words of ARGLIST grouped by equal
// values of VALLIST (one word per group when VALLIST is null) to standard error.
void argmatch_valid(char const *const *arglist, void const *vallist, size_t valsize);

// As argmatch, but a failed match prints both reports above and calls EXIT_FN,
// which must not return (the process aborts if it does). Returns a valid index.
ptrdiff_t __xargmatch_internal(char const *context, char const *arg, char const *const *arglist,
                               void const *vallist, size_t valsize, void (*exit_fn)(void));

// What a failed match ends with. The default exits with status exit_failure;
// the front end points it at its usage report.
extern void (*argmatch_die)(void);

#endif
