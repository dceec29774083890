// The rules of one log line, each one function, and nowhere else: the walk over
// the log (logfile/log_walk.h) applies them to every line for the run, its
// rewrite, the dry run and the check alike, and the fast way of a later reader
// must call the same functions.
//
// A piece is a line as the program's text mode hands it out (logfile/text_file.h,
// where the rules of CRs, the Ctrl-Z and the pieces of 255 live): at most 255
// characters, its line feed at its end when the line ends within it, never empty.
// A mode line starts with a lower-case "m" and carries no entry; every other piece
// is a data line. The rules take the column layout as an argument: a line is read
// in the layout in force where it stands, and its letter is written in the layout
// in force at the end of the log.
// Always: no rule reads outside its piece, and none allocates.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "base/settings.h"
#include "logfile/band_table.h"
#include "logfile/column_spec.h"
#include "logfile/log_entry.h"
#include "logfile/text_file.h"

// ---- Mode lines and the layout switch

// A mode line longer than 80 characters, its line feed counted, switches the rest
// of the log to the wide layout; nothing switches back.
constexpr size_t long_mode_line = 80;

inline bool is_mode_line(std::string_view piece) { return piece[0] == 'm'; }

inline bool is_long_mode_line(std::string_view piece) {
  return is_mode_line(piece) && piece.size() > long_mode_line;
}

// The layout in force after a piece read in layout: the wide one from a long mode
// line on.
inline const column_layout* layout_after(std::string_view piece, const column_layout* layout) {
  return is_long_mode_line(piece) ? &wide_layout : layout;
}

// True when the switch moves the write position of the lines before it: the
// write specifier's base is the N or the M column. (A run writes every letter in
// the layout in force at the end of the log.)
inline bool write_position_follows_layout(column_spec write_spec) {
  return !is_plain_position(write_spec) && (write_spec & (spec_m_base | spec_n_base)) != 0;
}

// ---- The write position and its guard

// The characters of a piece (never empty) before its line feed, if it has one.
inline size_t text_length(std::string_view piece) { return piece.size() - (piece.back() == '\n' ? 1 : 0); }

// Where a run writes the letter of a data line: the position the write specifier
// selects in layout, when it lies within the piece's text and not on its final
// line feed; -1 when it does not, and the piece is written as it is. A plain
// position needs no look at the line.
// A position before the piece's last character needs no look at that character.
inline int write_position(std::string_view piece, column_spec write_spec, const column_layout& layout) {
  const int pos = is_plain_position(write_spec) ? write_spec : resolve_column(piece, write_spec, layout);
  if (pos < 0) return -1;
  const auto at = static_cast<size_t>(pos);
  return at + 1 < piece.size() || at < text_length(piece) ? pos : -1;
}

// ---- The key

struct key_reading;

// The reading of a key for a line: the key's positions, in specifier order, and
// its characters in entry order (read_key).
using key_reader = void (*)(std::string_view piece, const key_reading& key, const column_layout& layout,
                            int16_t* positions, char* entry_key);

// How a key's specifiers are read, decided once from them (key_reading_of), as
// no line changes them: a reader of many lines decides it once and hands it to
// read_key for every line.
struct key_reading {
  const column_spec* specs;
  int count;
  // column_rule::one_word_base of the key: the plain base of the one word its
  // counts go back from, or -1.
  int word_base;
  // For a key of one word, each specifier decoded once, and what tells at once
  // whether all its positions lie within a piece: the shortest piece its
  // reading takes (eight bytes, and past the word's base and every plain
  // position), and whether a piece that long may still hold a count's position
  // outside it (a count of 0, or one back past the piece's start), for which
  // the largest and the smallest count are tested on each line.
  ptrdiff_t from[max_key_length];  // column_rule::word_relative, by field
  ptrdiff_t end_mask[max_key_length];
  size_t shortest;
  bool counts_tested;
  int back_most;
  int back_least;
  // The default key's shape, read inline: two counts back from one word,
  // untested.
  bool two_of_one_word;
  // The reading of any other shape.
  key_reader read;
};

// The key of a data line read in any layout; the one reading of every specifier
// of every shape, kept out of line, so that the rules stay small enough for the
// walk's loop over the lines to take them in whole, which saves more than the
// call costs.
void read_any_key(std::string_view piece, const key_reading& key, const column_layout& layout, int16_t* positions,
                  char* entry_key);

// read_any_key for a key of count specifiers of one word: its end found once,
// each position from it without a test, and the characters there read without
// one either, where no test is needed or one test of the span they lie in
// finds them within the piece.
template <int count, bool counts_tested, bool counts_only = false>
inline void read_word_key(std::string_view piece, const key_reading& key, const column_layout& layout,
                          int16_t* positions, char* entry_key) {
  // A piece shorter than the reading takes, and a word that runs on past the
  // eight bytes from its base, are read the general way, which keeps this one's
  // code free of calls.
  // (The test for eight bytes, which the shortest piece covers, tells the
  // compiler that the word's bytes take no short load.)
  const bool taken = piece.size() >= sizeof(uint64_t) && piece.size() >= key.shortest;
  const int end = taken ? column_rule::word_end_near(piece, key.word_base) : -1;
  if (end < 0) {
    read_any_key(piece, key, layout, positions, entry_key);
    return;
  }
  const bool within =
      !counts_tested || (end >= key.back_most && end - key.back_least < static_cast<int>(piece.size()));
  for (int i = 0; i < count; ++i) {
    const ptrdiff_t mask = counts_only ? -1 : key.end_mask[i];
    const ptrdiff_t p = column_rule::position_in_word_key({key.from[i], mask}, end);
    positions[i] = static_cast<int16_t>(p);
    entry_key[count - 1 - i] = within ? piece[static_cast<size_t>(p)] : char_at(piece, static_cast<int>(p));
  }
}

namespace key_rule {

template <bool counts_tested, size_t... n>
constexpr std::array<key_reader, sizeof...(n)> word_key_readers(std::index_sequence<n...>) {
  return {&read_word_key<static_cast<int>(n) + 1, counts_tested>...};
}

// read_word_key for each count of specifiers, from 1, without and with the
// counts tested.
constexpr std::array<key_reader, max_key_length> word_key_reader[2] = {
    word_key_readers<false>(std::make_index_sequence<max_key_length>{}),
    word_key_readers<true>(std::make_index_sequence<max_key_length>{})};

}  // namespace key_rule

inline key_reading key_reading_of(const column_spec* specs, int count) {
  key_reading k{};
  k.specs = specs;
  k.count = count;
  k.word_base = column_rule::one_word_base(specs, count);
  k.back_least = column_rule::offset_of(0xFFFF);  // the largest count, which every count lowers
  k.read = &read_any_key;
  if (k.word_base < 0) return k;
  k.shortest = std::max(sizeof(uint64_t), static_cast<size_t>(k.word_base) + 1);
  for (int i = 0; i < count; ++i) {
    const column_spec s = specs[i];
    const column_rule::word_relative r = column_rule::word_relative_of(s);
    k.from[i] = r.from;
    k.end_mask[i] = r.end_mask;
    if (is_plain_position(s)) {
      k.shortest = std::max(k.shortest, static_cast<size_t>(s) + 1);
    } else {
      k.back_most = std::max(k.back_most, column_rule::offset_of(s));
      k.back_least = std::min(k.back_least, column_rule::offset_of(s));
    }
  }
  // In a piece past the word's base the word ends after the base and at most
  // at the piece's end: a count from 1 to the base lands within the piece.
  k.counts_tested = k.back_least == 0 || k.back_most > k.word_base;
  k.two_of_one_word =
      count == 2 && !k.counts_tested && !is_plain_position(specs[0]) && !is_plain_position(specs[1]);
  k.read = key_rule::word_key_reader[k.counts_tested][static_cast<size_t>(count - 1)];
  return k;
}

// The key of a data line: each key specifier's position in layout, in specifier
// order, and the characters there as an entry takes them (new_log_entry): the
// last specifier's character first, a blank for a position outside the piece.
// The default key's shape is read here, any other as its reading says.
inline void read_key(std::string_view piece, const key_reading& key, const column_layout& layout,
                     int16_t* positions, char* entry_key) {
  if (key.two_of_one_word) {
    read_word_key<2, false, true>(piece, key, layout, positions, entry_key);
    return;
  }
  key.read(piece, key, layout, positions, entry_key);
}

// The same for a reader of a line or two, deciding the reading on the spot.
inline void read_key(std::string_view piece, const column_spec* specs, int count, const column_layout& layout,
                     int16_t* positions, char* entry_key) {
  read_key(piece, key_reading_of(specs, count), layout, positions, entry_key);
}

// ---- The band

// A frequency field names a band (band_table, in logfile/band_table.h) by a token
// of digits and dots (at most six, after blanks) that must equal its name exactly.
namespace band_rule {

constexpr size_t max_token = 6;

constexpr bool is_frequency_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Every band's name is a token a field can hold, so that each band can be named.
constexpr bool names_are_tokens() {
  for (const std::string_view name : band_table) {
    if (name.empty() || name.size() > max_token) return false;
    for (const char c : name)
      if (!is_frequency_char(c)) return false;
  }
  return true;
}
static_assert(names_are_tokens(), "a band's name is one to six digits and dots");

// A token of up to six characters as one number, its first byte lowest; no two
// tokens give the same number, since none of their bytes is zero.
constexpr uint64_t token_code(std::string_view token) {
  uint64_t code = 0;
  for (size_t i = 0; i < token.size(); ++i) code |= uint64_t{static_cast<unsigned char>(token[i])} << (8 * i);
  return code;
}

struct band_codes {
  uint64_t of[band_total];
};

constexpr band_codes codes_of_bands() {
  band_codes codes{};
  for (int b = 0; b < band_total; ++b) codes.of[b] = token_code(band_table[b]);
  return codes;
}

constexpr band_codes band_code = codes_of_bands();

// A token's code picks one slot of a small table by a multiplication, and only
// the band there can be the token: one compare instead of one a band. The
// multiplier is the first of a fixed sequence of odd numbers (a linear
// congruential one) that gives every band a slot of its own.
constexpr int slot_bits = 5;

constexpr int slot_of(uint64_t code, uint64_t multiplier) {
  return static_cast<int>((code * multiplier) >> (64 - slot_bits));
}

constexpr uint64_t find_multiplier() {
  for (uint64_t m = 0x9E3779B97F4A7C15u;; m = (m * 6364136223846793005u + 1442695040888963407u) | 1) {
    bool taken[1 << slot_bits] = {};
    bool apart = true;
    for (int b = 0; b < band_total && apart; ++b) {
      const int slot = slot_of(band_code.of[b], m);
      apart = !taken[slot];
      taken[slot] = true;
    }
    if (apart) return m;
  }
}

constexpr uint64_t multiplier = find_multiplier();

struct band_slots {
  int8_t of[1 << slot_bits];  // the band of the slot, -1 for none
};

constexpr band_slots slots_of_bands() {
  band_slots t{};
  for (int8_t& s : t.of) s = -1;
  for (int b = 0; b < band_total; ++b) t.of[slot_of(band_code.of[b], multiplier)] = static_cast<int8_t>(b);
  return t;
}

constexpr band_slots band_slot = slots_of_bands();

}  // namespace band_rule

// Where the frequency field that starts text holds its token: after the blanks,
// the digits and dots from start on, of which a band is named by the first six
// at most (start to taken), which must equal its name exactly. The one scan of
// the field: the band's reading, what the next run would read, and the words of
// the check all take it from here.
struct frequency_token {
  size_t start;
  size_t taken;
  uint64_t code;  // the characters taken as one number (band_rule::token_code)
};

inline frequency_token find_frequency_token(std::string_view text) {
  const char* const p = text.data();
  const size_t size = text.size();
  // Byte by byte: the blanks and the token are a few bytes each, fewer than what
  // reading eight at a time costs to set up.
  size_t i = 0;
  while (i < size && p[i] == ' ') ++i;
  const size_t start = i;
  uint64_t code = 0;
  for (; i < size && i - start < band_rule::max_token && band_rule::is_frequency_char(p[i]); ++i)
    code |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * (i - start));
  return frequency_token{start, i, code};
}

// Where the token ends when every digit and dot counts, beyond the six a band
// is named by: so that the check shows "1200.00" whole.
inline size_t frequency_token_end(std::string_view text, const frequency_token& token) {
  size_t i = token.taken;
  while (i < text.size() && band_rule::is_frequency_char(text[i])) ++i;
  return i;
}

namespace band_rule {

// The band whose name a token's code is, or -1.
inline int band_of_code(uint64_t code) {
  // An empty token is 0, which no band name gives.
  const int band = band_slot.of[slot_of(code, multiplier)];
  return band >= 0 && band_code.of[band] == code ? band : -1;
}

}  // namespace band_rule

// The band index the frequency field that starts text names, or -1 when it names
// none: its token as far as it is taken, equal to a band's name.
inline int match_band(std::string_view text) {
  // The first eight bytes in one load, where the text holds them: the bytes from
  // the first that is not a blank up to the next blank among the eight. Where
  // they are a band's name, perhaps with zero bytes after it, they are the token
  // whole, as a blank or a zero byte ends it, and the band is the token's. Where
  // they name none, or the eight do not hold them, the token decides.
  using namespace line_bytes;
  if (text.size() >= 8) {
    const uint64_t word = load_word(text.data());
    const uint64_t not_blank = nonzero_bytes(word ^ (ones * ' '));
    if (not_blank != 0) {
      const int shift = std::countr_zero(not_blank) & ~7;
      const uint64_t blanks_after = (~not_blank & highs) >> shift;
      if (blanks_after != 0) {
        // The bytes below the lowest of those blanks.
        const uint64_t below = ((blanks_after & (0 - blanks_after)) >> 7) - 1;
        const int band = band_rule::band_of_code((word >> shift) & below);
        if (band >= 0) return band;
      }
    }
  }
  return band_rule::band_of_code(find_frequency_token(text).code);
}

// What a run stops on in a data line.
enum class line_error : uint8_t {
  none,
  too_short,  // the line does not reach past the frequency column
  no_band,    // its frequency field names no band
};

// The code a run ends with for an error of a data line.
constexpr code code_of(line_error error) { return error == line_error::too_short ? code::file_format : code::frequency; }

// The frequency field of a data line read in layout, from the frequency column
// to the end of the piece; false, and no field, for a line too short to reach
// past the frequency column.
inline bool frequency_field(std::string_view piece, const column_layout& layout, std::string_view* field) {
  const auto frequency_column = static_cast<size_t>(layout.frequency_column);
  if (piece.size() <= frequency_column) return false;
  *field = piece.substr(frequency_column);
  return true;
}

// The band of a data line read in layout, into band (0 where there is none); or
// the error that stops a run, the length checked before the band.
inline line_error read_band(std::string_view piece, const column_layout& layout, uint8_t* band) {
  std::string_view field;
  if (!frequency_field(piece, layout, &field)) {
    *band = 0;
    return line_error::too_short;
  }
  const int b = match_band(field);
  *band = static_cast<uint8_t>(b < 0 ? 0 : b);
  return b < 0 ? line_error::no_band : line_error::none;
}

// ---- What the next run reads

// What the next run would read otherwise in a data line read in layout, once
// written replaces the byte at write_pos (a position within the piece's text):
// its band (another one, or none) and its key (another character at one of the
// key's positions, or positions moved by a word that now ends elsewhere).
// key_positions are the line's key positions as read_key gives them.
struct reading_change {
  bool band;
  bool key;
  int band_after;  // the band the next run reads, -1 for none
};
reading_change reads_back_otherwise(std::string_view piece, const column_layout& layout, int write_pos,
                                    char written, const column_spec* key_specs, int key_length,
                                    const int16_t* key_positions);
