// Permission specifications as given with -m: numeric (755) or symbolic
// (u=rwx,go=rx). A specification is compiled once into an array of clauses and
// then applied to any starting mode, as for a regular file or a directory.
#ifndef TARVEL_MODECHANGE_H
#define TARVEL_MODECHANGE_H

#include <sys/stat.h>
#include <sys/types.h>

// One compiled clause; an array of them ends with a record whose flag is
// mode_change_end.
// All twelve mode bits: set-ID, sticky and the nine permission bits.
constexpr mode_t CHMOD_MODE_BITS = S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;

struct mode_change {
  char op;           // '=', '+' or '-'
  char flag;         // one of the mode_change_* kinds below
  mode_t affected;   // bits the clause may touch; 0: all but the umask
  mode_t value;      // bits to set, add or remove; the copied class for a copy
  mode_t mentioned;  // bits the clause names; decides a directory's set-ID bits
};

enum {
  mode_change_end = 0,            // terminator
  mode_change_ordinary = 1,       // value used as is
  mode_change_conditional_x = 2,  // plus execute for directories and executables
  mode_change_copy = 3            // value is a class whose current bits are copied
};

// Compile MODE_STRING. Returns a new array (release it with free), or null when
// the string is not a valid specification; prints nothing. Memory exhaustion
// ends the process.
struct mode_change *mode_compile(char const *mode_string);

// Apply CHANGES to OLDMODE (only its twelve mode bits count) for a directory
// when DIR, with UMASK_VALUE cutting clauses that have no class letter.
// Returns the new mode; when PMODE_BITS is not null it receives the bits that
// the changes explicitly set or cleared.
mode_t mode_adjust(mode_t oldmode, bool dir, mode_t umask_value, struct mode_change const *changes,
                   mode_t *pmode_bits);

#endif
