#include "base/errors.h"
#include "base/locale_and_console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/captured_output.h"
#include "support/locale_test.h"

namespace {

using test_support::from_hex;
using test_support::from_u8;

struct table_row {
  uint16_t code;
  std::string shift_jis;
  std::string utf8;
};

// The error table as the program's documentation gives it: the Japanese messages
// as their Shift_JIS bytes, and as the text itself for UTF-8.
const table_row table[] = {
    {1, "malloc failed", "malloc failed"},
    {2, "segmentation fault", "segmentation fault"},
    {3, "can't find result", "can't find result"},
    {4, "there is not-used node", "there is not-used node"},
    {5, "file-node inconsistency", "file-node inconsistency"},
    {10, "DISK I/O", "DISK I/O"},
    {11, from_hex("83 74 83 40 83 43 83 8B 82 AA 82 A0 82 E8 82 DC 82 B9 82 F1"),
     from_u8(u8"ファイルがありません")},
    {13, from_hex("83 74 83 40 83 43 83 8B 96 BC"), from_u8(u8"ファイル名")},
    {14, from_hex("88 F8 90 94"), from_u8(u8"引数")},
    {21, from_hex("83 74 83 40 83 43 83 8B 82 CC 8C 60 8E AE 82 AA 88 E1 82 A2 82 DC 82 B7"),
     from_u8(u8"ファイルの形式が違います")},
    {22, from_hex("8E FC 94 67 90 94 82 AA 8A D4 88 E1 82 C1 82 C4 82 A2 82 DC 82 B7"),
     from_u8(u8"周波数が間違っています")},
};

TEST(Errors, EveryMessageInBothCodeSets) {
  for (const table_row& row : table) {
    EXPECT_EQ(error_message(code{row.code}, false), row.shift_jis) << "code " << row.code;
    EXPECT_EQ(error_message(code{row.code}, true), row.utf8) << "code " << row.code;
  }
}

TEST(Errors, CodesOutsideTheTableHaveNoMessage) {
  const uint16_t codes[] = {0, 6, 9, 12, 15, 20, 23, 255, 0xFFFF};
  for (const uint16_t number : codes) {
    EXPECT_EQ(error_message(code{number}, false), "") << "code " << number;
    EXPECT_EQ(error_message(code{number}, true), "") << "code " << number;
  }
}

// Runs a test body under a locale named by LC_ALL.
using ErrorsUnderLocale = test_support::locale_test;

TEST_F(ErrorsUnderLocale, ConsoleCodeSetFollowsTheLocale) {
  use("C");
  EXPECT_FALSE(locale_or_console_says_utf8()) << "C";
  use("POSIX");
  EXPECT_FALSE(locale_or_console_says_utf8()) << "POSIX";
  // A locale that is not installed leaves the program in the C locale; the code
  // set its name gives decides.
  use("xx_NOWHERE.UTF-8");
  EXPECT_TRUE(locale_or_console_says_utf8()) << "a UTF-8 locale that is not installed";
  use("xx_NOWHERE.SJIS");
  EXPECT_FALSE(locale_or_console_says_utf8()) << "a Shift_JIS locale that is not installed";
  use("xx_NOWHERE");
  EXPECT_FALSE(locale_or_console_says_utf8()) << "a locale that is not installed and names no code set";
  if (!have_utf8_locale()) GTEST_SKIP() << "no C.UTF-8 locale here";
  use("C.UTF-8");
  EXPECT_TRUE(locale_or_console_says_utf8()) << "C.UTF-8";
  use("C");
  EXPECT_FALSE(locale_or_console_says_utf8()) << "C after C.UTF-8";
}

// Where the locale could be set, its code set decides; where it could not, the code
// set named by the first of LC_ALL, LC_CTYPE and LANG that is set and not empty.
TEST(Errors, CodeSetFromTheLocaleOrElseFromItsName) {
  struct Case {
    const char* what;
    const char* locale_codeset;  // null: setlocale failed
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {"locale set, UTF-8", "UTF-8", nullptr, nullptr, "xx_XX.SJIS", true},
      {"locale set, C", "ANSI_X3.4-1968", "C", nullptr, "en_US.UTF-8", false},
      {"locale set, EUC-JP", "EUC-JP", "ja_JP.UTF-8", nullptr, nullptr, false},
      {"LANG only", nullptr, nullptr, nullptr, "en_US.UTF-8", true},
      {"LANG in lower case, no dash", nullptr, nullptr, nullptr, "en_US.utf8", true},
      {"LANG with a modifier", nullptr, nullptr, nullptr, "de_DE.UTF-8@euro", true},
      {"LANG names Shift_JIS", nullptr, nullptr, nullptr, "ja_JP.SJIS", false},
      {"LANG names no code set", nullptr, nullptr, nullptr, "ja_JP", false},
      {"LANG with a modifier only", nullptr, nullptr, nullptr, "ca_ES@valencia", false},
      {"LANG names a longer code set", nullptr, nullptr, nullptr, "xx_XX.UTF-80", false},
      {"LANG names a shorter code set", nullptr, nullptr, nullptr, "xx_XX.UTF", false},
      {"nothing set", nullptr, nullptr, nullptr, nullptr, false},
      {"LC_ALL before LC_CTYPE", nullptr, "ja_JP.SJIS", "en_US.UTF-8", "en_US.UTF-8", false},
      {"LC_ALL before LANG", nullptr, "en_US.UTF-8", nullptr, "ja_JP.SJIS", true},
      {"LC_CTYPE before LANG", nullptr, nullptr, "en_US.UTF-8", "ja_JP.SJIS", true},
      {"LC_CTYPE before LANG, Shift_JIS", nullptr, nullptr, "ja_JP.SJIS", "en_US.UTF-8", false},
      {"an empty LC_ALL is unset", nullptr, "", nullptr, "en_US.UTF-8", true},
      {"an empty LC_CTYPE is unset", nullptr, "", "", "en_US.UTF-8", true},
      {"an empty LANG is unset", nullptr, nullptr, nullptr, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codeset_says_utf8(c.locale_codeset, c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << c.what;
}

// fail writes exactly the prefix and the message, with no line end when standard
// error is not a terminal, and ends with status 1.
TEST_F(ErrorsUnderLocale, FailWritesThePrefixAndTheMessage) {
  const bool utf8 = have_utf8_locale();
  for (const table_row& row : table) {
    use("C");
    auto r = test_support::capture_output([&] { fail(code{row.code}); });
    EXPECT_EQ(r.status, 1) << "code " << row.code;
    EXPECT_EQ(r.err, "error : " + row.shift_jis) << "code " << row.code << " under C";
    EXPECT_EQ(r.out, "") << "code " << row.code;
    if (!utf8) continue;
    use("C.UTF-8");
    r = test_support::capture_output([&] { fail(code{row.code}); });
    EXPECT_EQ(r.status, 1) << "code " << row.code;
    EXPECT_EQ(r.err, "error : " + row.utf8) << "code " << row.code << " under C.UTF-8";
  }
}

}  // namespace
