// The exit-time check of standard output and standard error: a lost write to
// standard output turns the run into a failure with "write error".
#ifndef TARVEL_CLOSEOUT_H
#define TARVEL_CLOSEOUT_H

// Close standard output, then standard error. On lost output, print "write
// error" (standard output only) and end the process with _exit(exit_failure).
void close_stdout(void);

#endif
