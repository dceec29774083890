// Column specifiers: how to find one character position on a log line.
//
// A column_spec below 256 is a plain position. Otherwise its bits say:
//   0-7   base position (when neither 0x1000 nor 0x4000 is set)
//   8-11  offset k, 0 to 15
//   0x1000  the base is the first non-blank at or after the M column
//   0x2000  count back k characters from the end of the word at the base
//   0x4000  the base is the N column
// On the command line a specifier is two characters: a base ("0"-"9" for tens,
// "C" for 13, "N", "M") and an offset (a digit, "@", "L", or "!" to ")").
//
// Resolution never reads outside the line: every position from the end of the
// line's text on counts as the end of the text, so the result depends on this
// line alone.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/settings.h"

// A specifier below 256 names its position itself; from 256 on, the bits above
// say how to find it on the line.
inline constexpr bool is_plain_position(column_spec specifier) { return specifier < 256; }

constexpr column_spec spec_m_base = 0x1000;
constexpr column_spec spec_word_end = 0x2000;
constexpr column_spec spec_n_base = 0x4000;

// Parses the two characters at the start of text. Ends the run with code 14 when
// text is shorter than two characters or is not a specifier (the pair "00", which
// would name no column, included).
column_spec parse_column_spec(std::string_view text);

// The position the specifier selects on line (a piece as read, line feed
// included), with the N and M columns of layout. It may lie past the end of the
// line or before its start; callers treat every position outside the line alike.
int16_t resolve_column(std::string_view line, column_spec specifier, const column_layout& layout);

// ---- Eight bytes of a line at a time

namespace line_bytes {

constexpr uint64_t ones = 0x0101010101010101u;
constexpr uint64_t highs = 0x8080808080808080u;

// The eight bytes from at, the first in the lowest byte, whatever the byte order
// of the machine: every test below reads a byte's place from the low end.
inline uint64_t load_word(const char* at) {
  uint64_t w;
  std::memcpy(&w, at, sizeof w);
  if constexpr (std::endian::native == std::endian::big) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((w >> (8 * (7 - i))) & 0xFF) << (8 * i);
    w = r;
  }
  return w;
}

// The bytes of text from i on as load_word gives them, 0 in place of each byte
// past size; i lies within the text. Never reads outside the text: near its end
// the last eight bytes are read and moved down, and a text shorter than eight
// bytes is read byte by byte.
uint64_t load_short(const char* text, size_t size, size_t i);

inline uint64_t load_within(const char* text, size_t size, size_t i) {
  if (i + 8 <= size) return load_word(text + i);
  if (size >= 8) return load_word(text + size - 8) >> (8 * (i + 8 - size));
  return load_short(text, size, i);
}

// The high bit of the lowest byte of w that is zero, and maybe of bytes above it,
// never of one below: enough where only the first zero byte counts, and cheaper.
constexpr uint64_t first_zero_byte(uint64_t w) { return (w - ones) & ~w & highs; }

// The high bit of each byte of w that is not zero, and no other bit: exact for
// every byte, as no carry crosses from one byte into the next.
constexpr uint64_t nonzero_bytes(uint64_t w) { return (((w & ~highs) + ~highs) | w) & highs; }

// The place (0 to 7) of the lowest byte whose high bit is set in marks, which is
// not 0.
inline int first_marked(uint64_t marks) { return std::countr_zero(marks) / 8; }

}  // namespace line_bytes

// ---- Resolution, inline for the reading of every data line

namespace column_rule {

// The high bit of each byte of w that ends a word (a blank or a slash), and
// maybe of bytes above the first such, never of one below it.
constexpr uint64_t word_stops(uint64_t w) {
  using namespace line_bytes;
  // first_zero_byte of w against each of the two, the high bits both take from
  // the bytes of w (neither a blank nor a slash has its high bit set) taken once.
  static_assert(((' ' | '/') & 0x80) == 0);
  return (((w ^ (ones * ' ')) - ones) | ((w ^ (ones * '/')) - ones)) & ~w & highs;
}

// word_end where the word ends within the eight bytes from pos, or pos lies
// outside the text; -1 where it runs on past them.
inline int word_end_near(std::string_view line, int pos) {
  using namespace line_bytes;
  const auto at = static_cast<size_t>(pos);
  if (at >= line.size()) return pos;
  const uint64_t stops = word_stops(load_within(line.data(), line.size(), at));
  if (stops != 0) return pos + first_marked(stops);
  return at + 8 >= line.size() ? static_cast<int>(line.size()) : -1;
}

// word_end for a word that runs on past the eight bytes before pos, which lie
// within the text; out of line, as most words are shorter.
int word_end_after(std::string_view line, int pos);

// The position just after the word that starts at pos: the first blank, slash or
// end of the text from pos on. Eight bytes at a time, none of them read from
// outside the text (a zero past its end stops no word).
inline int word_end(std::string_view line, int pos) {
  const int near = word_end_near(line, pos);
  return near >= 0 ? near : word_end_after(line, pos + 8);
}

// The word a count specifier last counted back from: its base, and the end
// word_end found, so that the next specifier on the same base needs no scan.
struct word_scan {
  int base = -1;
  int end = -1;
};

// A specifier's offset k, 0 to 15.
constexpr int offset_of(column_spec specifier) { return (specifier >> 8) & 0x0F; }

// Where the base of a specifier of 256 or more is looked for in layout: the M
// column (the base is the first non-blank from there), the N column, or the
// plain base.
constexpr int base_search_start(column_spec specifier, const column_layout& layout) {
  return (specifier & spec_m_base) ? layout.m_column : (specifier & spec_n_base) ? layout.n_column : (specifier & 0xFF);
}

// The position k characters back from the end of the word at base: the one
// place a count specifier is resolved, its base given.
inline int back_from_word_end(std::string_view line, int base, int k, word_scan& scan) {
  if (base != scan.base) {
    scan.base = base;
    scan.end = word_end(line, base);
  }
  return scan.end - k;
}

// resolve_in for an N or M base.
int16_t resolve_other(std::string_view line, column_spec specifier, const column_layout& layout, word_scan& scan);

// The position specifier selects on line, as resolve_column gives it; a plain
// position and the common specifier, a count back from the word at a plain
// base, without a call.
inline int16_t resolve_in(std::string_view line, column_spec specifier, const column_layout& layout,
                          word_scan& scan) {
  if (is_plain_position(specifier)) return static_cast<int16_t>(specifier);
  if ((specifier & 0xF000) != spec_word_end) return resolve_other(line, specifier, layout, scan);
  return static_cast<int16_t>(back_from_word_end(line, specifier & 0xFF, offset_of(specifier), scan));
}

// A specifier of a key whose counts all go back from one word (one_word_base),
// decoded once for the reading of many lines: its position is from plus the
// word's end masked by end_mask, that is the plain position itself (end_mask 0),
// or k back from the end (from -k, end_mask all ones), as back_from_word_end
// gives it.
struct word_relative {
  ptrdiff_t from;
  ptrdiff_t end_mask;
};

constexpr word_relative word_relative_of(column_spec specifier) {
  return is_plain_position(specifier) ? word_relative{specifier, 0} : word_relative{-offset_of(specifier), -1};
}

// The position of such a specifier on a line whose word ends at end (word_end).
constexpr ptrdiff_t position_in_word_key(word_relative r, ptrdiff_t end) { return r.from + (end & r.end_mask); }

// The plain base of the one word every count specifier of a key counts back
// from, when each of its specifiers is either such a count or a plain position
// (the common shapes of a key); -1 for any other key, or one without a count.
inline int one_word_base(const column_spec* specs, int count) {
  int base = -1;
  for (int i = 0; i < count; ++i) {
    const column_spec s = specs[i];
    if (is_plain_position(s)) continue;
    if ((s & 0xF000) != spec_word_end || (base >= 0 && (s & 0xFF) != base)) return -1;
    base = s & 0xFF;
  }
  return base;
}

}  // namespace column_rule

// The character at pos on line, a blank for a position outside it: what a key
// specifier that resolved to pos selects.
inline char char_at(std::string_view line, int pos) {
  return static_cast<size_t>(pos) < line.size() ? line[static_cast<size_t>(pos)] : ' ';
}

// resolve_column for count specifiers on one line, into positions; a word that
// several of them count back from is scanned once.
inline void resolve_columns(std::string_view line, const column_spec* specs, int count, int16_t* positions,
                            const column_layout& layout) {
  column_rule::word_scan scan;
  for (int i = 0; i < count; ++i) positions[i] = column_rule::resolve_in(line, specs[i], layout, scan);
}
