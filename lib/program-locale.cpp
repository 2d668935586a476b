// The two categories the program uses, loaded as the whole locale would load, when
// the program first has something to say.
#include "program-locale.h"

#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

// What defer_program_locale left to load; a null domain means nothing is waiting.
char const *pending_domain;
char const *pending_localedir;

// The locale name the environment gives the category whose variable is NAME: the
// first non-empty one of LC_ALL, NAME and LANG, else "C".
char const *environment_locale(char const *name) {
  char const *value = getenv("LC_ALL");
  if (value == nullptr || *value == '\0')
    value = getenv(name);
  if (value == nullptr || *value == '\0')
    value = getenv("LANG");
  if (value == nullptr || *value == '\0')
    value = "C";
  return value;
}

bool always_loads(char const *locale) {
  return strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0;
}

// Whether an entry of LOCPATH, which the C library reads whenever it loads a locale,
// is not an absolute directory (an empty entry counts too: it is never worth the risk).
bool relative_locale_path() {
  char const *path = getenv("LOCPATH");
  if (path == nullptr || *path == '\0')
    return false;
  for (char const *entry = path;; entry++) {
    if (*entry != '/')
      return true;
    entry = strchr(entry, ':');
    if (entry == nullptr)
      return false;
  }
}

}  // namespace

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

void defer_program_locale(char const *domain, char const *localedir) {
  pending_domain = domain;
  pending_localedir = localedir;
  // -d and -D change the working directory before their first message.
  if (relative_locale_path())
    ensure_program_locale();
}

void ensure_program_locale() {
  if (pending_domain == nullptr)
    return;
  char const *domain = pending_domain;
  pending_domain = nullptr;
  // Loading opens files that may not exist; the caller may be about to report errno.
  int saved_errno = errno;
  set_program_locale();
  bindtextdomain(domain, pending_localedir);
  textdomain(domain);
  errno = saved_errno;
}
