// The two categories the program uses, loaded as the whole locale would load.
#include "program-locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

// The locale name the environment gives the category whose variable is NAME: the
// first non-empty one of LC_ALL, NAME and LANG, else "C".
static char const *environment_locale(char const *name) {
  char const *value = getenv("LC_ALL");
  if (value == nullptr || *value == '\0')
    value = getenv(name);
  if (value == nullptr || *value == '\0')
    value = getenv("LANG");
  if (value == nullptr || *value == '\0')
    value = "C";
  return value;
}

static bool always_loads(char const *locale) {
  return strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0;
}

bool set_program_locale() {
  static char const *const unused[] = {
      "LC_COLLATE", "LC_MONETARY", "LC_NUMERIC",   "LC_TIME",        "LC_PAPER",
      "LC_NAME",    "LC_ADDRESS",  "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
  };
  char const *ctype = environment_locale("LC_CTYPE");
  char const *messages = environment_locale("LC_MESSAGES");
  for (char const *name : unused) {
    char const *locale = environment_locale(name);
    // A category of its own locale: only loading everything tells whether the whole
    // environment's locale loads, and so whether the two used categories follow it.
    if (!always_loads(locale) && strcmp(locale, ctype) != 0 && strcmp(locale, messages) != 0)
      return setlocale(LC_ALL, "") != nullptr;
  }

  if (setlocale(LC_CTYPE, "") != nullptr && setlocale(LC_MESSAGES, "") != nullptr)
    return true;
  // One of them cannot be loaded, so the whole locale could not be either.
  setlocale(LC_CTYPE, "C");
  setlocale(LC_MESSAGES, "C");
  return false;
}
