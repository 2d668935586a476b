// The exit-time check of all three standard streams, registered with atexit
// by main before any work is done.
#ifndef TARVEL_CLOSEIN_H
#define TARVEL_CLOSEIN_H

// Check and close standard input ("error closing file" on failure), then run
// close_stdout; a failure ends the process with _exit(exit_failure).
void close_stdin(void);

#endif
