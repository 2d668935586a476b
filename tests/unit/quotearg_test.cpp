#include "quotearg.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>

namespace {

struct QuoteCase {
  char const *name;
  std::string input;
  std::string quoted;
};

class QuoteInLocale : public ::testing::Test {
 protected:
  void use_locale(char const *locale) {
    if (setlocale(LC_ALL, locale) == nullptr)
      GTEST_SKIP() << "locale " << locale << " missing";
  }
  void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(QuoteInLocale, CLocaleUsesApostrophesAndEscapes) {
  use_locale("C");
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
  for (auto const &c : cases)
    EXPECT_EQ(quote(c.input.c_str()), c.quoted) << c.name;
}

TEST_F(QuoteInLocale, Utf8LocaleUsesTypographicMarks) {
  use_locale("C.UTF-8");
  std::string const lq = "\xe2\x80\x98", rq = "\xe2\x80\x99";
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
  for (auto const &c : cases)
    EXPECT_EQ(quote(c.input.c_str()), c.quoted) << c.name;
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
  char small[4];
  EXPECT_EQ(quotearg_buffer(small, sizeof small, "abcdef", SIZE_MAX, &o), 8u);
  EXPECT_EQ(std::string(small, 4), "'abc");
}

TEST(QuoteDeathTest, NegativeSlotAborts) {
  EXPECT_DEATH(quote_n(-1, "x"), "");
}

}  // namespace
