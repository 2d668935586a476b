// Progress lines prefixed by the program name.
#include "prog-fprintf.h"

#include <cstdarg>

#include "progname.h"

void prog_fprintf(FILE *stream, char const *format, ...) {
  fputs(program_name, stream);
  fputs(": ", stream);
  va_list args;
  va_start(args, format);
  vfprintf(stream, format, args);
  va_end(args);
  fputc('\n', stream);
}
