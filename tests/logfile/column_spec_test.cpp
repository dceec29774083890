#include "logfile/column_spec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "support/byte_models.h"
#include "support/ends_with.h"

namespace {

using namespace std::literals;
using test_support::ended_with;
using test_support::exact_piece;
using test_support::model_word_end;

struct ColumnSpecTest : ::testing::Test {
  void SetUp() override { reset_settings(); }
  void TearDown() override { reset_settings(); }
};

// A line whose characters before pos are filler ('.', neither a blank nor a slash),
// then text.
std::string at(size_t pos, std::string_view text) { return std::string(pos, '.') + std::string(text); }

// The line with text written over its characters from pos on.
std::string place(std::string line, size_t pos, std::string_view text) {
  line.replace(pos, text.size(), text);
  return line;
}

int resolve(std::string_view specifier, std::string_view line, const column_layout& layout = narrow_layout) {
  return resolve_column(line, parse_column_spec(specifier), layout);
}

TEST_F(ColumnSpecTest, ParsesEveryForm) {
  struct Case { std::string_view text; column_spec want; };
  const Case cases[] = {
      // Two digits name a 1-based column.
      {"01", 0}, {"10", 9}, {"57", 56}, {"99", 98}, {"09", 8},
      // "C" is position 13.
      {"C1", 13}, {"C0", 12}, {"C9", 21}, {"c1", 13},
      // Word-end forms on a plain base.
      {"C@", 0x200D}, {"CL", 0x210D}, {"cl", 0x210D}, {"Cl", 0x210D}, {"C!", 0x210D},
      {"C\"", 0x220D}, {"C#", 0x230D}, {"C(", 0x280D}, {"C)", 0x290D},
      {"1L", 0x210A}, {"0L", 0x2100}, {"0@", 0x2000}, {"0)", 0x2900}, {"9)", 0x295A},
      {"8(", 0x2850},
      // "N" and "M": a digit is the offset k.
      {"N0", 0x4000}, {"N1", 0x4100}, {"N9", 0x4900}, {"n5", 0x4500},
      {"N@", 0x6000}, {"NL", 0x6100}, {"N)", 0x6900},
      {"M0", 0x1000}, {"M1", 0x1100}, {"m9", 0x1900},
      {"M@", 0x3000}, {"ML", 0x3100}, {"mL", 0x3100}, {"M\"", 0x3200}, {"M)", 0x3900},
      // Characters after the pair are not looked at.
      {"571", 56}, {"CLX", 0x210D}, {"C1\xFF", 13},
  };
  for (const Case& c : cases) {
    column_spec got = 0;
    EXPECT_EQ(ended_with([&] { got = parse_column_spec(c.text); }), -1) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST_F(ColumnSpecTest, RejectsEveryMalformedPair) {
  const std::string_view cases[] = {
      // The pair "00" would name no column.
      "00",
      // A base outside "0"-"9", "C", "N", "M".
      "Z1", "A1", "L1", "@1", "-1", " 1", "/1", "\x80" "1", "\xFF" "L",
      // An offset outside the digits, "@", "L" and "!" to ")".
      "5Z", "CA", "C ", "C*", "C/", "N*", "M ", "NA", "5\x80", "C\xA1", "M\0"sv,
      // The end of the text before two characters.
      "", "5", "C", "N", "m",
  };
  for (const std::string_view text : cases)
    EXPECT_EQ(ended_with([&] { parse_column_spec(text); }), 1) << "\"" << text << "\"";
}

TEST_F(ColumnSpecTest, ResolvesOnALine) {
  const std::string line = "0101 0000    WXYZ  599";
  struct Case { std::string_view specifier; std::string line; int want; };
  const Case cases[] = {
      // Plain positions do not look at the line.
      {"C1", line, 13}, {"C1", "", 13}, {"57", line, 56}, {"01", "", 0}, {"C0", line, 12},
      // The word at position 13.
      {"CL", line, 16}, {"C\"", line, 15}, {"C@", line, 17}, {"C#", line, 14},
      {"C$", line, 13}, {"C%", line, 12}, {"C)", line, 8},
      // A slash ends a word; a tab and a NUL byte do not.
      {"CL", "0101 0000    WXYZ/3  599", 16},
      {"C@", "0101 0000    WXYZ/3  599", 17},
      {"CL", "0101 0000    WX\tZ 599", 16},
      {"CL", "0101 0000    WX\0Z 599"s, 16},
      {"C@", "0101 0000    W\0\0Z 599"s, 17},
      // A word that runs to the end of its line: its line feed belongs to it.
      {"CL", "0101 0000    WXYZ\n", 17},
      {"C\"", "0101 0000    WXYZ\n", 16},
      {"C@", "0101 0000    WXYZ\n", 18},
      {"CL", "0101 0000    WXYZ", 16},
      {"C@", "0101 0000    WXYZ", 17},
      // A blank at the base: an empty word.
      {"C@", "0101 0000     XYZ", 13}, {"CL", "0101 0000     XYZ", 12},
      {"C@", "0101 0000    /XYZ", 13},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.specifier, c.line), c.want) << c.specifier << " on \"" << c.line << "\"";
}

TEST_F(ColumnSpecTest, PositionsOutsideTheLine) {
  const std::string line75 = std::string(74, 'x') + "\n";
  struct Case { std::string_view specifier; std::string line; int want; };
  const Case cases[] = {
      // A base past the end of the text: the word scan does not move.
      {"8(", line75, 72}, {"8@", line75, 80}, {"9L", std::string(79, 'x') + "\n", 89},
      {"9)", "", 81}, {"C@", "", 13}, {"CL", "0101", 12},
      // A base at the very end of the text.
      {"1@", "0123456789", 10}, {"1L", "0123456789", 9},
      // "0" with a word-end form can land before the line's start.
      {"0L", " ABC", -1}, {"0)", " ABC", -9}, {"0@", " ABC", 0}, {"0L", "", -1},
      {"0)", "", -9}, {"0L", "AB CD", 1}, {"0)", "AB CD", -7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve(c.specifier, c.line), c.want) << c.specifier << " on a line of " << c.line.size();
}

TEST_F(ColumnSpecTest, ScansStopAtTheEndOfTheTextWhateverFollowsInTheBuffer) {
  // The buffer holds leftovers of a longer line, with blanks at the M column; the
  // line is only its first part.
  const std::string buffer = "0101 0000    WXYZ" + std::string(33, 'Q') + "  " + std::string(40, 'R');
  struct Case { std::string_view specifier; size_t length; int want; };
  const Case cases[] = {
      {"CL", 17, 16}, {"C@", 17, 17}, {"C@", 15, 15}, {"8(", 17, 72},
      {"M1", 17, 50}, {"ML", 17, 49}, {"NL", 17, 39}, {"N@", 30, 40},
  };
  for (const Case& c : cases) {
    const std::string_view line = std::string_view(buffer).substr(0, c.length);
    EXPECT_EQ(resolve(c.specifier, line), c.want) << c.specifier << " on the first " << c.length;
  }
}

TEST_F(ColumnSpecTest, NAndMInBothLayouts) {
  struct Case { std::string_view specifier; std::string line; int narrow; int wide; };
  // One line that holds the N and M fields of both layouts: "ABC" at 40, "XY" at
  // 52 after two blanks at 50, "JKLM" at 61, "57/9" at 95 after three blanks at 92.
  std::string both(110, '.');
  both = place(both, 40, "ABC ");
  both = place(both, 50, "  XY ");
  both = place(both, 61, "JKLM ");
  both = place(both, 92, "   57/9 ");
  const Case cases[] = {
      {"N1", both, 40, 61}, {"N0", both, 39, 60}, {"N5", both, 44, 65}, {"N1", "", 40, 61},
      {"NL", both, 42, 64}, {"N@", both, 43, 65}, {"N\"", both, 41, 63},
      // M skips the blanks at the M column first.
      {"M1", both, 52, 95}, {"M0", both, 51, 94}, {"M3", both, 54, 97},
      {"ML", both, 53, 96}, {"M@", both, 54, 97},
      // A slash ends the M word: "599/100" gives the "9" before the slash.
      {"ML", at(50, "599/100\n"), 52, 91}, {"M\"", at(50, "599/100\n"), 51, 90},
      // Only spaces are skipped, not tabs.
      {"M1", at(50, "\tXY"), 50, 92}, {"ML", at(50, "\tXY"), 52, 91},
      // Blanks that run to the end of the text: the M base is the end.
      {"M1", at(50, "   "), 53, 92}, {"ML", at(50, "   "), 52, 91},
      {"M1", at(50, "  \n"), 52, 92}, {"ML", at(50, "  \n"), 52, 91},
      // Short lines: the base lies past the end and no scan moves.
      {"M1", "", 50, 92}, {"ML", "", 49, 91}, {"M@", "", 50, 92}, {"NL", "", 39, 60},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve(c.specifier, c.line), c.narrow) << c.specifier << " narrow on \"" << c.line << "\"";
  for (const Case& c : cases)
    EXPECT_EQ(resolve(c.specifier, c.line, wide_layout), c.wide) << c.specifier << " wide on \"" << c.line << "\"";
}


// A count specifier on a plain base, resolved with the model's word end.
int model_count_back(std::string_view line, int base, int k) { return model_word_end(line, base) - k; }

TEST_F(ColumnSpecTest, WordEndsAtEveryPlaceOfThePiece) {
  // A word from 13 of every length up to 24, ended by a blank, a slash, a line
  // feed or the end of the piece, so that the end falls at every place of the
  // eight bytes read at a time and of the piece's last eight.
  const std::string_view enders[] = {" ", "/", "\n", "", " 599", "/P 599\n"};
  for (size_t length = 0; length <= 24; ++length)
    for (const std::string_view ender : enders) {
      const std::string text = "0101 0000    " + std::string(length, 'W') + std::string(ender);
      const exact_piece piece(text);
      for (const std::string_view specifier : {"C@"sv, "CL"sv, "C\""sv, "C)"sv})
        EXPECT_EQ(resolve(specifier, piece.view()),
                  model_count_back(text, 13, parse_column_spec(specifier) >> 8 & 0x0F))
            << specifier << " on \"" << text << "\"";
    }
}

TEST_F(ColumnSpecTest, WordEndsAgreeWithAByteAtATimeScanOnAnyBytes) {
  // Pieces of every length up to 40 from bytes that stop a word and bytes that do
  // not (a NUL, a tab, a high byte, a line feed among them), every base of a
  // count specifier across them and past their end.
  const char alphabet[] = {' ', '/', 'A', 'z', '0', '\0', '\t', '\n', '\xFF', '\x80', '\\', '.'};
  std::mt19937 random(20);
  for (int round = 0; round < 4000; ++round) {
    std::string text(random() % 41, ' ');
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    const exact_piece piece(text);
    for (int base = 0; base <= 45; ++base) {
      const int k = static_cast<int>(random() % 10);
      const column_spec specifier = static_cast<column_spec>(spec_word_end | k << 8 | base);
      EXPECT_EQ(resolve_column(piece.view(), specifier, narrow_layout), model_count_back(text, base, k))
          << "base " << base << " k " << k << " on a piece of " << text.size();
    }
  }
}

}  // namespace
