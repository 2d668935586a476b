// Matching a word against a fixed vocabulary by unambiguous prefix, and the report when none does.
#include "argmatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "i18n.h"
#include "quotearg.h"

namespace {

void default_argmatch_die(void) {
  exit(exit_failure);
}

char const *value_at(void const *vallist, size_t valsize, size_t i) {
  return static_cast<char const *>(vallist) + valsize * i;
}

}  // namespace

void (*argmatch_die)(void) = default_argmatch_die;

ptrdiff_t argmatch(char const *arg, char const *const *arglist, void const *vallist,
                   size_t valsize) {
  size_t arglen = strlen(arg);
  ptrdiff_t matchind = -1;
  bool ambiguous = false;

  for (size_t i = 0; arglist[i]; i++) {
    // An empty ARG has length 0 and so is a prefix of every word.
    if (strncmp(arglist[i], arg, arglen) != 0) {
      continue;
    }
    // A matching prefix of equal length is the whole word, which wins even if earlier words
    // already made the abbreviation ambiguous.
    if (strlen(arglist[i]) == arglen) {
      return static_cast<ptrdiff_t>(i);
    }
    if (matchind == -1) {
      matchind = static_cast<ptrdiff_t>(i);
    } else if (vallist == nullptr ||
               memcmp(value_at(vallist, valsize, static_cast<size_t>(matchind)),
                      value_at(vallist, valsize, i), valsize) != 0) {
      // Synonyms may share a prefix; only words meaning different things
      // make the abbreviation ambiguous.
      ambiguous = true;
    }
  }
  return ambiguous ? -2 : matchind;
}

void argmatch_invalid(char const *context, char const *value, ptrdiff_t problem) {
  char const *format =
      problem == -1 ? _("invalid argument %s for %s") : _("ambiguous argument %s for %s");
  // Separate quoting slots keep both strings intact until the message is formatted.
  error(0, 0, format, quotearg_n_style(0, locale_quoting_style, value), quote_n(1, context));
}

void argmatch_valid(char const *const *arglist, void const *vallist, size_t valsize) {
  char const *last_val = nullptr;

  fputs(_("Valid arguments are:"), stderr);
  for (size_t i = 0; arglist[i]; i++) {
    char const *val = vallist ? value_at(vallist, valsize, i) : nullptr;
    // Only neighbours are compared, so synonyms must be adjacent to share a line: values 0, 0, 1
    // give two lines, but 0, 1, 0 give three.
    if (i == 0 || val == nullptr || memcmp(last_val, val, valsize) != 0) {
      fprintf(stderr, "\n  - %s", quote(arglist[i]));
      last_val = val;
    } else {
      fprintf(stderr, ", %s", quote(arglist[i]));
    }
  }
  putc('\n', stderr);
}

ptrdiff_t __xargmatch_internal(char const *context, char const *arg, char const *const *arglist,
                               void const *vallist, size_t valsize, void (*exit_fn)(void)) {
  ptrdiff_t res = argmatch(arg, arglist, vallist, valsize);
  if (res >= 0) {
    return res;
  }
  argmatch_invalid(context, arg, res);
  argmatch_valid(arglist, vallist, valsize);
  exit_fn();
  // Callers index their value table with the result, so a returning hook
  // must not hand them a negative index.
  abort();
}
