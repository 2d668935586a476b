// Quoting file names and arguments for messages, in the locale's style, into numbered slots.
#include "quotearg.h"

#include <langinfo.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "i18n.h"
#include "program-locale.h"
#include "xmalloc.h"

namespace {

quoting_options const quote_quoting_options = {locale_quoting_style, 0, {0}, nullptr, nullptr};
quoting_options const default_quoting_options = {literal_quoting_style, 0, {0}, nullptr, nullptr};

bool ascii_equal_ignoring_case(char const *a, char const *b) {
  for (; *a != '\0' && *b != '\0'; a++, b++) {
    unsigned char ca = static_cast<unsigned char>(*a);
    unsigned char cb = static_cast<unsigned char>(*b);
    if ('A' <= ca && ca <= 'Z')
      ca += 'a' - 'A';
    if ('A' <= cb && cb <= 'Z')
      cb += 'a' - 'A';
    if (ca != cb)
      return false;
  }
  return *a == *b;
}

// The quotation mark for MSGID ("`" for the left one, "'" for the right one):
// the catalogue's translation if there is one, else the typographic marks of
// the locale's encoding, else the apostrophe.
char const *gettext_quote(char const *msgid, quoting_style style) {
  char const *translation = gettext(msgid);
  if (translation != msgid)
    return translation;

  char const *locale_code = nl_langinfo(CODESET);
  if (ascii_equal_ignoring_case(locale_code, "UTF-8"))
    return msgid[0] == '`' ? "\xe2\x80\x98" : "\xe2\x80\x99";
  if (ascii_equal_ignoring_case(locale_code, "GB18030"))
    return msgid[0] == '`' ? "\xa1\xae" : "\xa1\xaf";
  return style == clocale_quoting_style ? "\"" : "'";
}

// Appends bytes while they fit but counts them all, so the caller learns the
// size it needs.
struct output {
  char *buffer;
  size_t buffersize;
  size_t len = 0;

  void store(char c) {
    if (len < buffersize)
      buffer[len] = c;
    len++;
  }
  void store(char const *s) {
    for (; *s != '\0'; s++)
      store(*s);
  }
  void store_octal(unsigned char c) {
    store('\\');
    store(static_cast<char>('0' + ((c >> 6) & 3)));
    store(static_cast<char>('0' + ((c >> 3) & 7)));
    store(static_cast<char>('0' + (c & 7)));
  }
};

size_t quote_literal(output &out, char const *arg, size_t argsize, int flags) {
  for (size_t i = 0; argsize == SIZE_MAX ? arg[i] != '\0' : i < argsize; i++) {
    if (arg[i] == '\0' && (flags & QA_ELIDE_NULL_BYTES))
      continue;
    out.store(arg[i]);
  }
  if (out.len < out.buffersize)
    out.buffer[out.len] = '\0';
  return out.len;
}

size_t quote_locale(output &out, char const *arg, size_t argsize, quoting_style style, int flags,
                    uint32_t const *quote_these_too) {
  // The marks come from the catalogue or the encoding, and the character classes
  // decide what is shown as it is.
  ensure_program_locale();
  /* TRANSLATORS: the grave accent stands for the opening quotation mark that
     is put before a file name or argument in messages. Translate it as the
     opening mark of your language, for example U+201E or U+00AB; leave it
     untranslated to get the typographic single marks of a UTF-8 locale.  */
  char const *left_quote = gettext_quote(N_("`"), style);
  /* TRANSLATORS: the apostrophe stands for the closing quotation mark that is
     put after a file name or argument in messages. Translate it as the
     closing mark that goes with your translation of the grave accent.  */
  char const *right_quote = gettext_quote(N_("'"), style);
  // The right mark closes the quoted text, so the body must not contain it bare.
  char const *quote_string = right_quote;
  size_t quote_string_len = strlen(quote_string);
  bool unibyte_locale = MB_CUR_MAX == 1;

  out.store(left_quote);

  for (size_t i = 0; argsize == SIZE_MAX ? arg[i] != '\0' : i < argsize; i++) {
    unsigned char c = static_cast<unsigned char>(arg[i]);

    bool is_right_quote = false;
    if (quote_string_len != 0) {
      if (argsize == SIZE_MAX && quote_string_len > 1)
        argsize = strlen(arg);
      if (i + quote_string_len <= argsize && memcmp(arg + i, quote_string, quote_string_len) == 0)
        is_right_quote = true;
    }

    char escape_letter = 0;
    switch (c) {
      case '\0':
        if (flags & QA_ELIDE_NULL_BYTES)
          continue;
        out.store_octal(c);
        continue;
      case '\\':
        out.store('\\');
        out.store('\\');
        continue;
      case '\a':
        escape_letter = 'a';
        break;
      case '\b':
        escape_letter = 'b';
        break;
      case '\t':
        escape_letter = 't';
        break;
      case '\n':
        escape_letter = 'n';
        break;
      case '\v':
        escape_letter = 'v';
        break;
      case '\f':
        escape_letter = 'f';
        break;
      case '\r':
        escape_letter = 'r';
        break;
      default:
        break;
    }
    if (escape_letter != 0) {
      out.store('\\');
      out.store(escape_letter);
      continue;
    }

    bool in_fixed_list = 0x20 <= c && c <= 0x7e && c != '@';
    if (!in_fixed_list) {
      size_t m;
      bool printable;
      if (unibyte_locale) {
        m = 1;
        printable = isprint(c) != 0;
      } else {
        mbstate_t mbstate;
        memset(&mbstate, 0, sizeof mbstate);
        m = 0;
        printable = true;
        if (argsize == SIZE_MAX)
          argsize = strlen(arg);
        do {
          wchar_t w;
          size_t bytes = mbrtowc(&w, &arg[i + m], argsize - (i + m), &mbstate);
          if (bytes == 0)
            break;
          if (bytes == static_cast<size_t>(-1)) {
            printable = false;
            break;
          }
          if (bytes == static_cast<size_t>(-2)) {
            printable = false;
            while (i + m < argsize && arg[i + m] != '\0')
              m++;
            break;
          }
          if (!iswprint(static_cast<wint_t>(w)))
            printable = false;
          m += bytes;
        } while (!mbsinit(&mbstate));
      }

      if (m > 1 || !printable) {
        if (m == 0)
          m = 1;
        for (size_t j = 0; j < m; j++) {
          unsigned char byte = static_cast<unsigned char>(arg[i + j]);
          if (!printable) {
            out.store_octal(byte);
          } else {
            if (j == 0 && is_right_quote)
              out.store('\\');
            out.store(static_cast<char>(byte));
          }
        }
        i += m - 1;
        continue;
      }
    }

    if (is_right_quote ||
        (quote_these_too != nullptr && ((quote_these_too[c / 32] >> (c % 32)) & 1)))
      out.store('\\');
    out.store(static_cast<char>(c));
  }

  out.store(right_quote);
  if (out.len < out.buffersize)
    out.buffer[out.len] = '\0';
  return out.len;
}

struct slotvec {
  size_t size;
  char *val;
};

char slot0[256];
slotvec slotvec0 = {sizeof slot0, slot0};
slotvec *slots = &slotvec0;
int nslots = 1;

char *quotearg_n_options(int n, char const *arg, size_t argsize, quoting_options const *options) {
  int saved_errno = errno;
  if (n < 0)
    abort();

  if (nslots <= n) {
    bool preallocated = slots == &slotvec0;
    size_t new_nslots = static_cast<size_t>(n) + 1;
    if (new_nslots > SIZE_MAX / sizeof *slots)
      xalloc_die();
    slots = static_cast<slotvec *>(
        xrealloc(preallocated ? nullptr : slots, new_nslots * sizeof *slots));
    if (preallocated)
      slots[0] = slotvec0;
    memset(slots + nslots, 0, (new_nslots - nslots) * sizeof *slots);
    nslots = static_cast<int>(new_nslots);
  }

  quoting_options o = *options;
  o.flags |= QA_ELIDE_NULL_BYTES;
  size_t size = slots[n].size;
  char *val = slots[n].val;
  size_t qsize = quotearg_buffer(val, size, arg, argsize, &o);
  if (size <= qsize) {
    slots[n].size = size = qsize + 1;
    if (val != slot0)
      free(val);
    slots[n].val = val = static_cast<char *>(xmalloc(size));
    quotearg_buffer(val, size, arg, argsize, &o);
  }

  errno = saved_errno;
  return val;
}

}  // namespace

size_t quotearg_buffer(char *buffer, size_t buffersize, char const *arg, size_t argsize,
                       quoting_options const *o) {
  int saved_errno = errno;
  output out{buffer, buffersize};
  size_t len;
  switch (o->style) {
    case literal_quoting_style:
      len = quote_literal(out, arg, argsize, o->flags);
      break;
    case locale_quoting_style:
    case clocale_quoting_style:
      len = quote_locale(out, arg, argsize, o->style, o->flags, o->quote_these_too);
      break;
    default:
      // Only the styles above are used by this program.
      abort();
  }
  errno = saved_errno;
  return len;
}

char const *quote_n(int n, char const *arg) {
  return quotearg_n_options(n, arg, SIZE_MAX, &quote_quoting_options);
}

char const *quote(char const *arg) {
  return quote_n(0, arg);
}

char *quotearg_n_style(int n, quoting_style style, char const *arg) {
  if (style == custom_quoting_style)
    abort();
  quoting_options const o = {style, 0, {0}, nullptr, nullptr};
  return quotearg_n_options(n, arg, SIZE_MAX, &o);
}

char *quotearg_colon(char const *arg) {
  quoting_options o = default_quoting_options;
  o.quote_these_too[':' / 32] |= 1u << (':' % 32);
  return quotearg_n_options(0, arg, SIZE_MAX, &o);
}
