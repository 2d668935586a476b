// Compiling -m's numeric or symbolic permission specifications and applying them to a mode.
#include "modechange.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "xmalloc.h"

namespace {

constexpr mode_t all_mode_bits = S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;
constexpr mode_t set_id_bits = S_ISUID | S_ISGID;
constexpr mode_t read_bits = S_IRUSR | S_IRGRP | S_IROTH;
constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t exec_bits = S_IXUSR | S_IXGRP | S_IXOTH;

bool is_octal_digit(char c) {
  return '0' <= c && c <= '7';
}

bool is_operator(char c) {
  return c == '=' || c == '+' || c == '-';
}

// Read the octal digits at *P into *VALUE, advancing *P past them. Returns
// false as soon as the value leaves the twelve mode bits, which also keeps the
// accumulation far from overflow.
bool read_octal(char const **p, mode_t *value) {
  mode_t octal_value = 0;
  char const *s = *p;
  do {
    octal_value = 8 * octal_value + static_cast<mode_t>(*s++ - '0');
    if (all_mode_bits < octal_value) {
      return false;
    }
  } while (is_octal_digit(*s));
  *p = s;
  *value = octal_value;
  return true;
}

struct mode_change *compile_numeric(char const *mode_string) {
  char const *p = mode_string;
  mode_t octal_value;
  if (!read_octal(&p, &octal_value) || *p != '\0') {
    return nullptr;
  }

  // Short numbers leave a directory's set-ID bits alone unless they set them;
  // five or more digits are taken to name every bit, leading zeros included.
  mode_t mentioned = p - mode_string < 5
                         ? (octal_value & set_id_bits) | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO
                         : all_mode_bits;

  auto *changes = static_cast<struct mode_change *>(xnmalloc(2, sizeof(struct mode_change)));
  changes[0] = {'=', mode_change_ordinary, all_mode_bits, octal_value, mentioned};
  changes[1] = {'=', mode_change_end, 0, 0, 0};
  return changes;
}

struct mode_change *compile_symbolic(char const *mode_string) {
  // Every operator starts exactly one record, so this bound is exact for a
  // valid string and the array never has to grow.
  size_t n_ops = 0;
  for (char const *s = mode_string; *s; s++) {
    n_ops += is_operator(*s);
  }
  auto *changes =
      static_cast<struct mode_change *>(xnmalloc(n_ops + 1, sizeof(struct mode_change)));
  size_t used = 0;
  char const *p = mode_string;

  for (;;) {
    mode_t affected = 0;
    for (; !is_operator(*p); p++) {
      switch (*p) {
        case 'u':
          affected |= S_ISUID | S_IRWXU;
          break;
        case 'g':
          affected |= S_ISGID | S_IRWXG;
          break;
        case 'o':
          affected |= S_ISVTX | S_IRWXO;
          break;
        case 'a':
          affected |= all_mode_bits;
          break;
        default:
          goto invalid;
      }
    }

    do {
      char op = *p++;
      char flag = mode_change_ordinary;
      mode_t record_affected = affected;
      mode_t value = 0;
      bool octal = false;

      switch (*p) {
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
          // Octal digits stand for a whole mode, so they cannot be combined
          // with class letters or followed by more operations.
          if (affected != 0 || !read_octal(&p, &value) || (*p != '\0' && *p != ',')) {
            goto invalid;
          }
          record_affected = all_mode_bits;
          octal = true;
          break;
        case 'u':
          flag = mode_change_copy;
          value = S_IRWXU;
          p++;
          break;
        case 'g':
          flag = mode_change_copy;
          value = S_IRWXG;
          p++;
          break;
        case 'o':
          flag = mode_change_copy;
          value = S_IRWXO;
          p++;
          break;
        default:
          for (;; p++) {
            switch (*p) {
              case 'r':
                value |= read_bits;
                continue;
              case 'w':
                value |= write_bits;
                continue;
              case 'x':
                value |= exec_bits;
                continue;
              case 'X':
                flag = mode_change_conditional_x;
                continue;
              case 's':
                value |= set_id_bits;
                continue;
              case 't':
                value |= S_ISVTX;
                continue;
              default:
                break;
            }
            break;
          }
          break;
      }

      // The octal form names every bit, even those it clears.
      mode_t mentioned = octal ? all_mode_bits : record_affected ? record_affected & value : value;
      changes[used++] = {op, flag, record_affected, value, mentioned};
    } while (is_operator(*p));

    if (*p != ',') {
      break;
    }
    p++;
  }

  if (*p == '\0') {
    changes[used] = {'=', mode_change_end, 0, 0, 0};
    return changes;
  }

invalid:
  free(changes);
  return nullptr;
}

}  // namespace

struct mode_change *mode_compile(char const *mode_string) {
  if (is_octal_digit(*mode_string)) {
    return compile_numeric(mode_string);
  }
  return compile_symbolic(mode_string);
}

mode_t mode_adjust(mode_t oldmode, bool dir, mode_t umask_value, struct mode_change const *changes,
                   mode_t *pmode_bits) {
  mode_t newmode = oldmode & all_mode_bits;
  mode_t mode_bits = 0;

  for (; changes->flag != mode_change_end; changes++) {
    mode_t affected = changes->affected;
    // A directory's set-ID bits are inherited policy (group of new entries);
    // only a clause that names them may change them.
    mode_t omit_change = dir ? set_id_bits & ~changes->mentioned : 0;
    mode_t value = changes->value;

    switch (changes->flag) {
      case mode_change_conditional_x:
        if ((newmode & exec_bits) != 0 || dir) {
          value |= exec_bits;
        }
        break;
      case mode_change_copy:
        // Spread the copied class over every class; the affected mask below
        // cuts it down to the classes the clause names.
        value &= newmode;
        value = ((value & read_bits) ? read_bits : 0) | ((value & write_bits) ? write_bits : 0) |
                ((value & exec_bits) ? exec_bits : 0);
        break;
      default:
        break;
    }

    value &= (affected ? affected : ~umask_value) & ~omit_change;

    switch (changes->op) {
      case '=': {
        mode_t preserved = (affected ? ~affected : 0) | omit_change;
        mode_bits |= all_mode_bits & ~preserved;
        newmode = (newmode & preserved) | value;
        break;
      }
      case '+':
        mode_bits |= value;
        newmode |= value;
        break;
      default:  // '-'
        mode_bits |= value;
        newmode &= ~value;
        break;
    }
  }

  if (pmode_bits) {
    *pmode_bits = mode_bits;
  }
  return newmode;
}
