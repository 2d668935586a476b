// The one diagnostic format of the program: "NAME: MESSAGE[: SYSTEM TEXT]" on
// standard error. Used by every step that reports a failure.
#ifndef TARVEL_ERROR_H
#define TARVEL_ERROR_H

// Exit status for the exit-time stream checks and memory exhaustion (1).
extern int exit_failure;

// Flush standard output (when descriptor 1 is open), print the program name,
// ": ", the formatted message and, when ERRNUM is non-zero, ": " and the
// system's text for it. A non-zero STATUS then ends the process with exit().
void error(int status, int errnum, char const *format, ...) __attribute__((format(printf, 3, 4)));

#endif
