// The rules of a line, each on its own: the layout switch, the write position and
// its guard, the key, the band, and what the next run reads once a letter is
// written.
#include "logfile/line_rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "logfile/column_spec.h"
#include "support/byte_models.h"
#include "support/log_lines.h"
#include "support/memory_run_test.h"

namespace {

using test_support::data_line;
using test_support::exact_piece;
using test_support::model_word_end;

struct LineRulesTest : test_support::run_state_test {};

const std::string line = data_line({.call = "DU3T", .field = "  144  CW"}) + "\n";

TEST_F(LineRulesTest, ModeLinesAndTheSwitch) {
  struct Case { std::string piece; bool mode; bool long_mode; };
  const Case cases[] = {
      {std::string("m").append(79, '-'), true, false},          // 80 characters
      {std::string("m").append(78, '-').append("\n"), true, false},  // 80 with its line feed
      {std::string("m").append(79, '-').append("\n"), true, true},   // 81 with its line feed
      {std::string("M").append(90, '-').append("\n"), false, false},  // only a lower-case m
      {"\n", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_mode_line(c.piece), c.mode) << c.piece;
    EXPECT_EQ(is_long_mode_line(c.piece), c.long_mode) << c.piece;
    EXPECT_EQ(layout_after(c.piece, &narrow_layout)->frequency_column,
              (c.long_mode ? wide_layout : narrow_layout).frequency_column)
        << c.piece;
    // Nothing switches back.
    EXPECT_EQ(layout_after(c.piece, &wide_layout)->frequency_column, wide_layout.frequency_column) << c.piece;
  }
  EXPECT_FALSE(write_position_follows_layout(parse_column_spec("57")));
  EXPECT_FALSE(write_position_follows_layout(parse_column_spec("CL")));
  EXPECT_TRUE(write_position_follows_layout(parse_column_spec("N1")));
  EXPECT_TRUE(write_position_follows_layout(parse_column_spec("M@")));
}

TEST_F(LineRulesTest, WritePositionAndItsGuard) {
  struct Case { const char* column; std::string piece; int want; };
  const Case cases[] = {
      {"57", line, 56},
      {"01", line, 0},
      {"66", line, 65},
      {"67", line, -1},                          // the line feed at 66
      {"68", line, -1},                          // past the end
      {"67", line.substr(0, 66), -1},            // no line feed: past the text
      {"66", line.substr(0, 66), 65},
      {"CL", line, 16},
      {"C@", line, 17},
      {"0L", "ABC\n", -1},                                     // the word at 0 runs to the line feed
      {"0\"", "ABC\n", 2},
      {"0)", "AB\n", -1},                                      // before the line's start
      {"M1", line, 59},                          // the first non-blank from 50
  };
  for (const Case& c : cases)
    EXPECT_EQ(write_position(c.piece, parse_column_spec(c.column), narrow_layout), c.want) << c.column;
  // The N column moves with the layout.
  EXPECT_EQ(write_position(std::string(100, 'x') + "\n", parse_column_spec("N1"), narrow_layout), 40);
  EXPECT_EQ(write_position(std::string(100, 'x') + "\n", parse_column_spec("N1"), wide_layout), 61);
}

TEST_F(LineRulesTest, TheKeyInBothOrders) {
  const column_spec specs[] = {parse_column_spec("C\""), parse_column_spec("CL"), parse_column_spec("99")};
  int16_t positions[max_key_length];
  char key[max_key_length];
  read_key(line, specs, 3, narrow_layout, positions, key);
  // Positions in specifier order; characters the last specifier's first, a blank
  // for a position past the line.
  EXPECT_EQ(positions[0], 15);
  EXPECT_EQ(positions[1], 16);
  EXPECT_EQ(positions[2], 98);
  EXPECT_EQ(std::string(key, 3), " T3");
}

TEST_F(LineRulesTest, TheKeysReadingIsDecidedOnceAndReadsEachSpecifierAsItResolves) {
  // Keys of the default's shape and near it: each read as the reading decided
  // once says, giving every specifier's resolved position and the character there.
  struct Case { const char* key; bool inline_shape; };
  const Case cases[] = {
      {"C\"CL", true},  {"CLC\"", true},
      {"C@C@", false},   // a count of 0 may point past the piece
      {"0\"0L", false},  // a count back past the piece's start
      {"C\"1L", false},  // two words
      {"C\"C1", false},  // a plain position beside the count
      {"C\"C9", false},  // and one past the shortest piece the count needs
      {"N\"NL", false}, {"M\"ML", false}, {"C\"CLC#", false}, {"CL", false},
  };
  std::string m_line(52, ' ');
  m_line += "K3ABC/P 59\n";
  std::string no_line_feed(13, '.');
  no_line_feed += "W1AW";
  // Besides, pieces that end before the word's base, at it, and just past it.
  const std::string pieces[] = {line, m_line, "AB\n", no_line_feed, "m\n", std::string(11, '.') + "\n",
                                std::string(12, '.') + "\n", std::string(13, '.') + "AB/CD\n"};
  for (const Case& c : cases) {
    column_spec specs[max_key_length];
    int count = 0;
    for (const char* k = c.key; *k != '\0'; k += 2) specs[count++] = parse_column_spec(k);
    const key_reading reading = key_reading_of(specs, count);
    EXPECT_EQ(reading.two_of_one_word, c.inline_shape) << c.key;
    for (const std::string& text : pieces) {
      const exact_piece piece(text);
      int16_t positions[max_key_length];
      char key[max_key_length];
      read_key(piece.view(), reading, narrow_layout, positions, key);
      for (int i = 0; i < count; ++i) {
        const int16_t want = resolve_column(piece.view(), specs[i], narrow_layout);
        EXPECT_EQ(positions[i], want) << c.key << " specifier " << i << " on \"" << text << "\"";
        EXPECT_EQ(key[count - 1 - i], char_at(piece.view(), want)) << c.key << " specifier " << i << " on \"" << text << "\"";
      }
    }
  }
}

TEST_F(LineRulesTest, TheBandOrTheErrorThatStopsARun) {
  struct Case { std::string field; line_error error; int band; };
  const Case cases[] = {
      {"  14", line_error::none, 3},
      {"144MHz", line_error::none, 7},
      {" 1.9", line_error::none, 0},
      {"  14.0", line_error::no_band, 0},
      {"  145", line_error::no_band, 0},
      {"1200.00", line_error::no_band, 0},
      {"", line_error::no_band, 0},   // the line feed right at the frequency column
      {"  ", line_error::no_band, 0},
  };
  for (const Case& c : cases) {
    uint8_t band = 99;
    const std::string piece = data_line({.call = "DU3T", .field = c.field}) + "\n";
    EXPECT_EQ(static_cast<int>(read_band(piece, narrow_layout, &band)), static_cast<int>(c.error)) << c.field;
    EXPECT_EQ(band, c.band) << c.field;
  }
  uint8_t band = 99;
  EXPECT_EQ(static_cast<int>(read_band(std::string(57, ' '), narrow_layout, &band)),
            static_cast<int>(line_error::too_short));
  EXPECT_EQ(static_cast<int>(read_band(std::string(58, ' '), narrow_layout, &band)),
            static_cast<int>(line_error::no_band));
  const frequency_token token = find_frequency_token("  1200.00 CW");
  EXPECT_EQ(token.start, 2u);
  EXPECT_EQ(token.taken, 8u);
  EXPECT_EQ(frequency_token_end("  1200.00 CW", token), 9u);
}

// What the next run would read in a line once a run has written a byte into it.
TEST_F(LineRulesTest, WhatTheNextRunReadsOtherwise) {
  struct Case {
    const char* name;
    const char* key;  // the -R argument's specifiers
    std::string piece;
    int write_pos;
    char written;
    bool band;
    int band_after;
    bool key_changes;
  };
  const std::string m_line = data_line({.call = "DU3T", .number = "   QX", .field = "  21"}) + "\n";
  const Case cases[] = {
      {"the letter column, blank over blank", "C\"CL", line, 56, ' ', false, -1, false},
      {"the letter column, a letter", "C\"CL", line, 56, 'T', false, -1, false},
      {"the frequency field's blank, a letter", "C\"CL", line, 57, 'T', true, -1, false},
      {"the frequency field's blank, a blank", "C\"CL", line, 57, ' ', false, -1, false},
      {"the last digit of 144, a blank", "C\"CL", line, 61, ' ', true, 3, false},
      {"the last digit of 144, a letter", "C\"CL", line, 61, 'X', true, 3, false},
      {"after the token", "C\"CL", line, 62, 'X', false, -1, false},
      {"the same letter over itself", "C\"CL", line, 16, 'T', false, -1, false},
      {"another letter over the key's", "C\"CL", line, 16, 'U', false, -1, true},
      {"a blank in the call cuts the word", "C\"CL", line, 14, ' ', false, -1, true},
      {"a letter after the call lengthens it", "C\"CL", line, 17, 'X', false, -1, true},
      {"a blank after the call", "C\"CL", line, 17, ' ', false, -1, false},
      {"a letter far from the key", "C\"CL", line, 30, 'X', false, -1, false},
      {"a letter before the M word moves its base", "ML", m_line, 51, 'Y', false, -1, true},
      {"a plain key position", "57", line, 56, 'X', false, -1, true},
  };
  for (const Case& c : cases) {
    reset_settings();
    column_spec specs[max_key_length];
    int count = 0;
    for (const char* k = c.key; *k != '\0'; k += 2) specs[count++] = parse_column_spec(k);
    int16_t positions[max_key_length];
    char key[max_key_length];
    read_key(c.piece, specs, count, narrow_layout, positions, key);
    const reading_change r = reads_back_otherwise(c.piece, narrow_layout, c.write_pos, c.written, specs, count,
                                                  positions);
    EXPECT_EQ(r.band, c.band) << c.name;
    if (c.band) {
      EXPECT_EQ(r.band_after, c.band_after) << c.name;
    }
    EXPECT_EQ(r.key, c.key_changes) << c.name;
  }
}

using namespace std::literals;


// The band a byte at a time: the token must be a band's name whole.
int model_match_band(std::string_view text) {
  const std::string_view token = test_support::model_frequency_token(text);
  for (int b = 0; b < band_total; ++b)
    if (token == band_table[b]) return b;
  return -1;
}

TEST_F(LineRulesTest, EveryBandAndItsNearMisses) {
  struct Case { std::string_view text; int band; };
  const Case cases[] = {
      {"1.9", 0}, {"3.5", 1}, {"7", 2}, {"14", 3}, {"21", 4}, {"28", 5}, {"50", 6},
      {"144", 7}, {"430", 8}, {"1200", 9}, {"2400", 10}, {"5600", 11},
      // What ends a token: a blank, a letter, a line feed, a NUL, the end of the text.
      {"14 ", 3}, {"14\n", 3}, {"144MHz", 7}, {"1.9\0"sv, 0}, {"7/", 2}, {"       5600 CW\n", 11},
      {"14\0 CW"sv, 3}, {"14\n CW", 3}, {"144/ CW", 7},
      // Near misses: one more digit or dot, one fewer, a blank inside, a tab first.
      {"1.90", -1}, {"144.", -1}, {".7", -1}, {"7.", -1}, {"01.9", -1}, {"1 .9", -1}, {"\t14", -1},
      {"1200.00", -1}, {"14400", -1}, {"1.", -1}, {"5", -1}, {"120", -1}, {"56000", -1},
      // Tokens of 0 to 7 characters.
      {"", -1}, {"        ", -1}, {"\n", -1}, {"1", -1}, {"12", -1}, {"123", -1}, {"1234", -1},
      {"12345", -1}, {"123456", -1}, {"1234567", -1},
  };
  for (const Case& c : cases) {
    // Behind every count of blanks up to 17, each in a piece of its own, exactly
    // as long as its text.
    for (size_t blanks = 0; blanks <= 17; ++blanks) {
      const exact_piece piece(std::string(blanks, ' ') + std::string(c.text));
      EXPECT_EQ(match_band(piece.view()), c.band) << "\"" << c.text << "\" after " << blanks << " blanks";
      EXPECT_EQ(model_match_band(piece.view()), c.band) << "\"" << c.text << "\" after " << blanks << " blanks";
    }
  }
}

TEST_F(LineRulesTest, BandsAndKeysAgreeWithAByteAtATimeReadingOnAnyBytes) {
  // Frequency fields and callsigns from bytes that make up band names and bytes
  // that end them, in pieces of their own of every length; the key of the default
  // key and of six specifiers, compared with the positions the model's word end
  // gives.
  const char field_bytes[] = {' ', '1', '4', '2', '0', '.', '9', '7', '5', '3', '8', '6', '\0', 'A', '\n'};
  const char call_bytes[] = {' ', '/', 'A', 'K', '3', '\0', '\n', '\xFF'};
  std::mt19937 random(20);
  for (int round = 0; round < 20000; ++round) {
    std::string field(random() % 17, ' ');
    for (char& c : field) c = field_bytes[random() % sizeof field_bytes];
    const exact_piece alone(field);
    EXPECT_EQ(match_band(alone.view()), model_match_band(field)) << "\"" << field << "\"";

    std::string text = std::string(13, '.') + std::string(random() % 12, 'W');
    for (char& c : text) c = random() % 4 == 0 ? call_bytes[random() % sizeof call_bytes] : c;
    text.resize(13 + random() % 60, 'X');
    const exact_piece piece(text);
    const std::string_view keys[] = {"C\"CL", "C\"CLC#C$C1C2", "CL99", "CL1L", "C1CL", "C@", "0\"0L", "C)C2"};
    for (const std::string_view k : keys) {
      column_spec specs[max_key_length];
      int count = 0;
      for (size_t i = 0; i + 1 < k.size(); i += 2) specs[count++] = parse_column_spec(k.substr(i));
      int16_t positions[max_key_length];
      char key[max_key_length];
      read_key(piece.view(), specs, count, narrow_layout, positions, key);
      for (int i = 0; i < count; ++i) {
        const column_spec s = specs[i];
        const int want = s < 256 ? s : model_word_end(text, s & 0xFF) - (s >> 8 & 0x0F);
        EXPECT_EQ(positions[i], want) << k << " specifier " << i << " on \"" << text << "\"";
        const char at = want >= 0 && static_cast<size_t>(want) < text.size() ? text[static_cast<size_t>(want)] : ' ';
        EXPECT_EQ(key[count - 1 - i], at) << k << " specifier " << i << " on \"" << text << "\"";
      }
    }
  }
}

}  // namespace
