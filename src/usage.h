// The help text of --help and the hint that follows a usage error.
#ifndef TARVEL_USAGE_H
#define TARVEL_USAGE_H

// With STATUS 0, print the help on standard output; otherwise print the hint
// "Try '... --help'" on standard error. Then exit with STATUS.
[[noreturn]] void usage(int status);

// usage(EXIT_FAILURE), in the form the method-word matcher calls when a word
// is invalid.
void usage_failure(void);

#endif
