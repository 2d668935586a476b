// Closing a stdio stream so that lost output is noticed: used by the exit-time
// checks of the standard streams.
#ifndef TARVEL_CLOSE_STREAM_H
#define TARVEL_CLOSE_STREAM_H

#include <cstdio>

// Close STREAM. Returns 0, or EOF when output was lost (a write error earlier,
// or a failing close with output pending or for a reason other than EBADF);
// errno is then 0 when only the stream's error indicator told of the loss.
int close_stream(FILE *stream);

#endif
