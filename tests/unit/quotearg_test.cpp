/*
 * Compares what quote() and its relatives return, byte for byte, with expected text. The tables of
 * QuoteCase rows run under a chosen locale, because the locale decides both the quotation marks
 * and which bytes get escaped; the fixture then puts the "C" locale back. The Quote tests expect
 * apostrophes, so they depend on that locale being in force. They look at storage instead:
 * numbered slots that keep results apart and grow, and caller buffers that may be too small for
 * the whole text.
 */
#include "quotearg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct QuoteCase {
  char const *name;
  std::string input;
  std::string quoted;
};

// The marks a UTF-8 locale quotes with.
std::string const lq = "\xe2\x80\x98", rq = "\xe2\x80\x99";

// Expect quote() to give each of CASES its quoted form.
template <size_t N>
void expect_quoted(QuoteCase const (&cases)[N]) {
  // The expected side is a std::string, so the comparison is by content and not by pointer.
  for (auto const &c : cases)
    EXPECT_EQ(quote(c.input.c_str()), c.quoted) << c.name;
}

class QuoteInLocale : public ::testing::Test {
 protected:
  void use_locale(char const *locale) {
    if (setlocale(LC_ALL, locale) == nullptr)
      GTEST_SKIP() << "locale " << locale << " missing";
  }
  // setlocale changes the whole process, so a UTF-8 locale left behind would make later tests that
  // expect apostrophes fail.
  void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(QuoteInLocale, CLocaleUsesApostrophesAndEscapes) {
  use_locale("C");
  // A byte without a letter escape becomes a backslash and always three octal digits: 0x1b gives
  // \033, and the two bytes of é, 0xc3 and 0xa9, give \303\251.
  QuoteCase const cases[] = {
      {"plain", "foo bar", "'foo bar'"},
      {"apostrophe closes", "it's", "'it\\'s'"},
      {"tab", "a\tb", "'a\\tb'"},
      {"backslash", "a\\b", "'a\\\\b'"},
      {"escape byte", "\x1b", "'\\033'"},
      {"utf-8 bytes", "caf\xc3\xa9", "'caf\\303\\251'"},
      {"empty", "", "''"},
      {"control letters", "\a\b\n\v\f\r", "'\\a\\b\\n\\v\\f\\r'"},
      {"at sign and delete", "@\x7f", "'@\\177'"},
      {"low control", "\x01\x1f", "'\\001\\037'"},
  };
  expect_quoted(cases);
}

TEST_F(QuoteInLocale, Utf8LocaleUsesTypographicMarks) {
  use_locale("C.UTF-8");
  // Only the closing mark could end the quoted text early, so it gets a backslash while the left
  // mark and the apostrophe pass. Bytes that form no complete character fall back to octal: 0xe2
  // 0x80 without a third byte gives \342\200.
  QuoteCase const cases[] = {
      {"plain", "foo bar", lq + "foo bar" + rq},
      {"apostrophe is not the closing mark", "it's", lq + "it's" + rq},
      {"valid utf-8 passes", "caf\xc3\xa9", lq + "caf\xc3\xa9" + rq},
      {"lone 0xff", "a\xff", lq + "a\\377" + rq},
      {"closing mark inside", "a" + rq + "b", lq + "a\\" + rq + "b" + rq},
      {"left mark inside is left alone", "a" + lq + "b", lq + "a" + lq + "b" + rq},
      {"delete", "\x7f", lq + "\\177" + rq},
      {"incomplete sequence at end", "x\xe2\x80", lq + "x\\342\\200" + rq},
  };
  expect_quoted(cases);
}

TEST_F(QuoteInLocale, Utf8NameEndingInTheClosingMarkKeepsItEscaped) {
  use_locale("C.UTF-8");
  QuoteCase const cases[] = {
      {"closing mark at the end", "abc" + rq, lq + "abc\\" + rq + rq},
      {"the closing mark alone", rq, lq + "\\" + rq + rq},
      {"two closing marks at the end", "a" + rq + rq, lq + "a\\" + rq + "\\" + rq + rq},
      {"the start of a closing mark at the end", "abc\xe2\x80", lq + "abc\\342\\200" + rq},
  };
  for (auto const &c : cases) {
    EXPECT_EQ(quote(c.input.c_str()), c.quoted) << c.name;
    // With the length given instead of a terminating null byte.
    quoting_options o = {locale_quoting_style, 0, {0}, nullptr, nullptr};
    // The extra byte is for the terminating null, which the returned length leaves out.
    std::string buffer(c.quoted.size() + 1, '\0');
    EXPECT_EQ(quotearg_buffer(buffer.data(), buffer.size(), c.input.data(), c.input.size(), &o),
              c.quoted.size())
        << c.name;
    EXPECT_EQ(buffer.c_str(), c.quoted) << c.name << ", length given";
  }
}

// Quoted texts of exactly the size of their storage, and one byte more: in
// the first slot's fixed 256 bytes, in a slot grown on the heap, and in a
// caller's buffer. The sanitizer build catches a byte written past the end;
// the guard byte catches it in any build.
TEST(Quote, QuotedTextThatFillsItsBufferExactly) {
  for (size_t quoted_len : {254, 255, 256, 257}) {
    // Two bytes go to the apostrophes. A quoted length of 255 plus the null fills the 256 bytes
    // exactly; 256 is the first length that no longer fits.
    std::string const name(quoted_len - 2, 'f');
    EXPECT_EQ(quote_n(0, name.c_str()), "'" + name + "'") << quoted_len << " bytes in slot 0";
  }
  // The first use of slot 3 sizes it for this text and its null byte.
  std::string const first(398, 'g');
  EXPECT_EQ(quote_n(3, first.c_str()), "'" + first + "'");
  // 398 letters and two apostrophes made the slot 401 bytes with the null. So 399 and 400 fit, the
  // latter exactly, and 401 needs 402. The rising order matters, since growing earlier would hide
  // the exact fit.
  for (size_t quoted_len : {399, 400, 401}) {
    std::string const name(quoted_len - 2, 'h');
    EXPECT_EQ(quote_n(3, name.c_str()), "'" + name + "'") << quoted_len << " bytes in slot 3";
  }

  quoting_options o = {locale_quoting_style, 0, {0}, nullptr, nullptr};
  std::string const quoted = "'abcdef'";
  // Sizes 7, 8 and 9 for a text of 8 bytes: cut short, stored whole without a null, and stored
  // with one.
  for (size_t size : {quoted.size() - 1, quoted.size(), quoted.size() + 1}) {
    SCOPED_TRACE(std::to_string(size) + " bytes for " + std::to_string(quoted.size()));
    // One byte more than the callee is told about, to hold the guard.
    char *buffer = static_cast<char *>(malloc(size + 1));
    ASSERT_NE(buffer, nullptr);
    buffer[size] = '#';
    // SIZE_MAX as the length means the input ends at its null byte. The result is 8 for all three
    // sizes, since it counts the whole text and not what was stored.
    EXPECT_EQ(quotearg_buffer(buffer, size, "abcdef", SIZE_MAX, &o), quoted.size());
    EXPECT_EQ(buffer[size], '#') << "written past the buffer";
    size_t const stored = std::min(size, quoted.size());
    EXPECT_EQ(std::string(buffer, stored), quoted.substr(0, stored));
    // Only at size 9 is there room for the null byte.
    if (size > quoted.size()) {
      EXPECT_EQ(buffer[quoted.size()], '\0');
    }
    free(buffer);
  }
}

TEST(Quote, LongNameGrowsSlotAndShortOneStillWorks) {
  std::string long_name(300, 'x');
  EXPECT_EQ(quote(long_name.c_str()), "'" + long_name + "'");
  EXPECT_EQ(quote("a"), std::string("'a'"));
  std::string longer(1000, 'y');
  EXPECT_EQ(quote(longer.c_str()), "'" + longer + "'");
}

TEST(Quote, SlotsAreIndependentAndErrnoIsKept) {
  errno = EXDEV;
  // Both results are held before either is read, so storage shared between slots would show 'two'
  // in both.
  char const *first = quote_n(0, "one");
  char const *second = quote_n(1, "two");
  EXPECT_EQ(errno, EXDEV);
  EXPECT_STREQ(first, "'one'");
  EXPECT_STREQ(second, "'two'");
  char const *far = quote_n(5, "five");
  EXPECT_STREQ(far, "'five'");
  EXPECT_STREQ(quote_n(1, "two"), "'two'");
}

TEST(Quote, StyleAndColonVariants) {
  EXPECT_STREQ(quotearg_n_style(0, locale_quoting_style, "foo"), "'foo'");
  EXPECT_STREQ(quotearg_n_style(1, literal_quoting_style, "a'b"), "a'b");
  EXPECT_STREQ(quotearg_colon("dir:file"), "dir:file");
}

TEST(Quote, BufferReportsNeededLength) {
  quoting_options o = {locale_quoting_style, 0, {0}, nullptr, nullptr};
  // The opening apostrophe and three letters fill the four bytes with no null, hence the explicit
  // length when reading them back. The full text needs 6 + 2 = 8.
  char small[4];
  EXPECT_EQ(quotearg_buffer(small, sizeof small, "abcdef", SIZE_MAX, &o), 8u);
  EXPECT_EQ(std::string(small, 4), "'abc");
}

TEST(QuoteDeathTest, NegativeSlotAborts) {
  // The call runs in a child process, so its abort does not end the test program.
  EXPECT_DEATH(quote_n(-1, "x"), "");
}

}  // namespace
