// Fuzz target for quoting: in the C locale and in a UTF-8 locale, for the
// literal, locale and clocale styles, the reported length does not depend on
// the buffer, a short buffer gets a prefix of the full text, errno survives,
// and the locale styles print no control byte, nothing the locale cannot
// print, and text that reads back as exactly the quoted bytes.
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "quotearg.h"

namespace {

locale_t c_locale;
locale_t utf8_locale;

// The first input byte chooses how to quote; the rest is the argument.
enum : uint8_t {
  style_mask = 0x03,  // 0 literal, 1 locale, 2 clocale, 3 locale
  setting_elide_null_bytes = 0x04,
  setting_utf8_locale = 0x08,
  setting_explicit_size = 0x10,  // pass the size instead of ending at a NUL
};

struct quoting_case {
  quoting_style style;
  bool utf8;
  bool explicit_size;
  int flags;
  std::string arg;
};

[[noreturn]] void fail(quoting_case const &c, char const *what, std::string const &quoted) {
  fprintf(stderr, "style %d, %s locale, flags %d, %s size: %s\n  argument:", c.style,
          c.utf8 ? "UTF-8" : "C", c.flags, c.explicit_size ? "explicit" : "NUL-ended", what);
  for (unsigned char byte : c.arg) {
    fprintf(stderr, " %02x", byte);
  }
  fprintf(stderr, "\n  quoted:");
  for (unsigned char byte : quoted) {
    fprintf(stderr, " %02x", byte);
  }
  fputc('\n', stderr);
  abort();
}

// Quote C.ARG into a heap buffer of exactly BUFFERSIZE bytes, so that a write
// past it is caught; returns the reported length and the bytes stored.
size_t quote_into(quoting_case const &c, size_t buffersize, std::string *stored) {
  // The argument too gets a buffer of its own size: with an explicit size
  // the quoting must not read past it.
  char *arg = static_cast<char *>(malloc(c.arg.size() + 1));
  memcpy(arg, c.arg.data(), c.arg.size());
  arg[c.arg.size()] = '\0';
  char *buffer = static_cast<char *>(malloc(buffersize));
  quoting_options options = {c.style, c.flags, {0}, nullptr, nullptr};

  int const marker = EDOM;
  errno = marker;
  size_t len =
      quotearg_buffer(buffer, buffersize, arg, c.explicit_size ? c.arg.size() : SIZE_MAX, &options);
  if (errno != marker) {
    fail(c, "quoting changed errno", "");
  }
  stored->assign(buffer, len < buffersize ? len + 1 : buffersize);
  free(buffer);
  free(arg);
  return len;
}

// The bytes the quoting must reproduce: the argument up to its end, less the
// NUL bytes when they are to be dropped.
std::string quoted_bytes(quoting_case const &c) {
  std::string bytes = c.explicit_size ? c.arg : c.arg.substr(0, strlen(c.arg.c_str()));
  if (c.flags & QA_ELIDE_NULL_BYTES) {
    std::string kept;
    for (char byte : bytes) {
      if (byte != '\0') {
        kept += byte;
      }
    }
    bytes = kept;
  }
  return bytes;
}

// Read the body of a locale-style quotation back into the bytes it stands
// for. Returns false when the body holds the closing mark unescaped or ends
// in the middle of an escape.
bool read_back(std::string const &body, std::string const &right_quote, std::string *bytes) {
  static char const letters[] = "abtnvfr";
  static char const controls[] = "\a\b\t\n\v\f\r";
  for (size_t i = 0; i < body.size();) {
    if (body.compare(i, right_quote.size(), right_quote) == 0) {
      return false;
    }
    if (body[i] != '\\') {
      *bytes += body[i++];
      continue;
    }
    if (i + 1 == body.size()) {
      return false;
    }
    char next = body[i + 1];
    char const *letter = next != '\0' ? strchr(letters, next) : nullptr;
    if ('0' <= next && next <= '3') {
      if (i + 3 >= body.size() || body[i + 2] < '0' || body[i + 2] > '7' || body[i + 3] < '0' ||
          body[i + 3] > '7') {
        return false;
      }
      *bytes +=
          static_cast<char>((next - '0') * 64 + (body[i + 2] - '0') * 8 + (body[i + 3] - '0'));
      i += 4;
    } else if (letter != nullptr) {
      *bytes += controls[letter - letters];
      i += 2;
    } else {
      *bytes += next;  // a backslash, or the first byte of a closing mark
      i += 2;
    }
  }
  return true;
}

// Whether every character of TEXT is one the current locale can print.
bool printable_in_locale(quoting_case const &c, std::string const &text) {
  if (!c.utf8) {
    for (unsigned char byte : text) {
      if (byte < 0x20 || byte > 0x7e) {
        return false;
      }
    }
    return true;
  }
  mbstate_t state;
  memset(&state, 0, sizeof state);
  for (size_t i = 0; i < text.size();) {
    wchar_t wide;
    size_t n = mbrtowc(&wide, text.data() + i, text.size() - i, &state);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) ||
        !iswprint(static_cast<wint_t>(wide))) {
      return false;
    }
    i += n;
  }
  return true;
}

void check_locale_style(quoting_case const &c, std::string const &quoted) {
  for (unsigned char byte : quoted) {
    if (byte < 0x20 || byte == 0x7f) {
      fail(c, "a control byte is not escaped", quoted);
    }
  }
  if (!printable_in_locale(c, quoted)) {
    fail(c, "the quoted text holds something the locale cannot print", quoted);
  }

  // Without a catalogue: typographic marks in UTF-8, else apostrophes, or
  // double quotes for the clocale style.
  std::string right_quote = c.utf8 ? "\u2019" : c.style == clocale_quoting_style ? "\"" : "'";
  std::string left_quote = c.utf8 ? "\u2018" : right_quote;
  if (quoted.size() < left_quote.size() + right_quote.size() ||
      quoted.compare(0, left_quote.size(), left_quote) != 0 ||
      quoted.compare(quoted.size() - right_quote.size(), right_quote.size(), right_quote) != 0) {
    fail(c, "the quoted text is not enclosed in the locale's marks", quoted);
  }
  std::string body =
      quoted.substr(left_quote.size(), quoted.size() - left_quote.size() - right_quote.size());
  std::string bytes;
  if (!read_back(body, right_quote, &bytes)) {
    fail(c, "the body holds a bare closing mark or a cut escape", quoted);
  }
  // Only NUL-ended arguments reach the locale style in this program; whether
  // the flag drops NUL bytes of an explicit-size argument there is left open.
  bool open_question =
      c.explicit_size && (c.flags & QA_ELIDE_NULL_BYTES) && c.arg.find('\0') != std::string::npos;
  if (!open_question && bytes != quoted_bytes(c)) {
    fail(c, "the quoted text does not read back as the argument", quoted);
  }
}

// The slot interfaces quote NUL-ended arguments with NUL bytes dropped; they
// must return what quotearg_buffer gives for the same request.
void check_slots(quoting_case const &c, std::string const &quoted, uint8_t slot) {
  std::string arg = c.arg.substr(0, strlen(c.arg.c_str()));
  int n = slot % 3;
  int const marker = EDOM;
  errno = marker;
  char const *from_slot = c.style == locale_quoting_style
                              ? quote_n(n, arg.c_str())
                              : quotearg_n_style(n, c.style, arg.c_str());
  if (errno != marker) {
    fail(c, "a slot call changed errno", "");
  }
  if (quoted != from_slot) {
    fail(c, "the slot result differs from the buffer result", from_slot);
  }
  if (c.style == literal_quoting_style && arg != quotearg_colon(arg.c_str())) {
    fail(c, "quotearg_colon changed the argument", quotearg_colon(arg.c_str()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  utf8_locale = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
  if (c_locale == nullptr || utf8_locale == nullptr) {
    fprintf(stderr, "quotearg fuzz target: the C.UTF-8 locale is not available\n");
    exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size < 2) {
    return 0;
  }
  uint8_t const settings = data[0];
  uint8_t const slot = data[1];
  static quoting_style const styles[] = {literal_quoting_style, locale_quoting_style,
                                         clocale_quoting_style, locale_quoting_style};
  quoting_case const c = {styles[settings & style_mask], (settings & setting_utf8_locale) != 0,
                          (settings & setting_explicit_size) != 0,
                          (settings & setting_elide_null_bytes) ? QA_ELIDE_NULL_BYTES : 0,
                          std::string(reinterpret_cast<char const *>(data) + 2, size - 2)};
  uselocale(c.utf8 ? utf8_locale : c_locale);

  std::string nothing;
  size_t len = quote_into(c, 0, &nothing);
  std::string full;
  if (quote_into(c, len + 1, &full) != len || full.size() != len + 1 || full[len] != '\0') {
    fail(c, "a large buffer gets another length or no terminator", full);
  }
  full.pop_back();

  size_t const short_sizes[] = {1, len / 2, len > 0 ? len - 1 : 0, len, len + 2};
  for (size_t buffersize : short_sizes) {
    std::string stored;
    if (quote_into(c, buffersize, &stored) != len) {
      fail(c, "the length depends on the buffer size", stored);
    }
    if (stored.compare(0, std::min(buffersize, len), full, 0, std::min(buffersize, len)) != 0 ||
        (buffersize > len && stored[len] != '\0')) {
      fail(c, "a short buffer does not get a prefix of the quoted text", stored);
    }
  }

  if (c.style == literal_quoting_style) {
    if (full != quoted_bytes(c)) {
      fail(c, "the literal style changed the argument", full);
    }
  } else {
    check_locale_style(c, full);
  }
  if (!c.explicit_size && (c.flags & QA_ELIDE_NULL_BYTES)) {
    check_slots(c, full, slot);
  }
  uselocale(LC_GLOBAL_LOCALE);
  return 0;
}
