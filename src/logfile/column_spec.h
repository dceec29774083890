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

#include <cstdint>
#include <string_view>

#include "base/settings.h"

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

// resolve_column for count specifiers on one line, into positions; a word that
// several of them count back from is scanned once.
void resolve_columns(std::string_view line, const column_spec* specs, int count, int16_t* positions,
                     const column_layout& layout);
