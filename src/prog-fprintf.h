// Progress lines prefixed by the program name ("tarvel: creating directory 'a'").
#ifndef TARVEL_PROG_FPRINTF_H
#define TARVEL_PROG_FPRINTF_H

#include <cstdio>

// Print the program name, ": ", the formatted text and a newline on STREAM.
void prog_fprintf(FILE *stream, char const *format, ...) __attribute__((format(printf, 2, 3)));

#endif
