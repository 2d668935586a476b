// Quoting of file names and arguments inside messages. Messages use the locale
// style (quote, quote_n); results live in numbered slots owned by this module
// and stay valid until the next call with the same slot. No call changes errno.
#ifndef TARVEL_QUOTEARG_H
#define TARVEL_QUOTEARG_H

#include <cstddef>
#include <cstdint>

enum quoting_style {
  literal_quoting_style = 0,
  shell_quoting_style = 1,
  shell_always_quoting_style = 2,
  c_quoting_style = 3,
  c_maybe_quoting_style = 4,
  escape_quoting_style = 5,
  locale_quoting_style = 6,
  clocale_quoting_style = 7,
  custom_quoting_style = 8
};

enum quoting_flags {
  QA_ELIDE_NULL_BYTES = 0x01,
  QA_ELIDE_OUTER_QUOTES = 0x02,
  QA_SPLIT_TRIGRAPHS = 0x04
};

struct quoting_options {
  enum quoting_style style;
  int flags;
  uint32_t quote_these_too[8];  // byte c is bit c % 32 of word c / 32
  char const *left_quote;
  char const *right_quote;
};

// Quote ARG (ARGSIZE bytes, or up to its NUL when ARGSIZE is SIZE_MAX) into
// BUFFER of BUFFERSIZE bytes under O. Returns the full length of the quoted
// text, which may exceed BUFFERSIZE (then only a prefix was stored).
size_t quotearg_buffer(char *buffer, size_t buffersize, char const *arg, size_t argsize,
                       struct quoting_options const *o);

// ARG in the locale style, in slot N (slot 0 for quote).
char const *quote_n(int n, char const *arg);
char const *quote(char const *arg);

// ARG in STYLE (never custom_quoting_style, which aborts), in slot N.
char *quotearg_n_style(int n, enum quoting_style style, char const *arg);

// ARG in the default (literal) style with ':' also marked, in slot 0.
char *quotearg_colon(char const *arg);

#endif
