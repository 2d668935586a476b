// The program name that prefixes every diagnostic and progress line. Set once,
// first thing in main, from argv[0].
#ifndef TARVEL_PROGNAME_H
#define TARVEL_PROGNAME_H

extern char const *program_name;

// Record ARGV0 as the program name: a libtool wrapper's "/.libs/" directory
// (and its "lt-" prefix) is stripped, any other name is kept whole. A null
// ARGV0 aborts the process after a message on standard error.
void set_program_name(char const *argv0);

#endif
