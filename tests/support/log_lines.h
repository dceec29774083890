// Log lines for tests, built in the columns the reader expects: the one builder of
// data lines for the unit, end-to-end, fault and fuzz tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

// The columns of a layout, as positions counted from 0: where the N and M
// specifiers count from and where the frequency field starts. A mode line of more
// than 80 characters switches the reader from the narrow layout to the wide one.
// Written here as the log's format gives them, apart from the program's own
// record, so that the end-to-end tests need no header of the program.
struct layout_columns {
  size_t n_column;
  size_t m_column;
  size_t frequency_column;
};
constexpr layout_columns narrow_layout = {40, 50, 57};
constexpr layout_columns wide_layout = {61, 92, 99};

constexpr size_t call_column = 13;    // where the C specifiers count from
constexpr size_t letter_column = 56;  // the default write position

// The fields of a data line, in the order they stand on it. Each field starts at
// its column, blanks fill the gap before it, and a field longer than its gap is cut
// where the next one starts.
struct line_fields {
  std::string time = "05-25 0627";  // at 0
  std::string call = "";            // at the call column
  std::string report = "";          // at the layout's N column
  std::string number = "";          // at the layout's M column
  char letter = ' ';                // at the letter column
  std::string field = "14";         // the frequency field and what follows it
  bool wide = false;                // the wide layout's columns instead of the narrow
};

// The data line of the fields, without a line end.
inline std::string data_line(const line_fields& f) {
  const layout_columns& columns = f.wide ? wide_layout : narrow_layout;
  std::string line = f.time;
  line.resize(call_column, ' ');
  line += f.call;
  line.resize(columns.n_column, ' ');
  line += f.report;
  line.resize(columns.m_column, ' ');
  line += f.number;
  line.resize(columns.frequency_column, ' ');
  line += f.field;
  line[letter_column] = f.letter;
  return line;
}

// A data line with its line feed: the call at 13, the letter column 56 blank, the
// band right-aligned from 57, the line feed at 65.
inline std::string qso(std::string_view call, std::string_view band = "14") {
  const std::string field = std::string(4 - band.size(), ' ') + std::string(band) + "  CW";
  return data_line({.call = std::string(call), .field = field}) + "\n";
}

// line with the byte at pos replaced by c.
inline std::string put(std::string line, size_t pos, char c) {
  line.at(pos) = c;
  return line;
}

// Every line feed as CR LF.
inline std::string dos(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace test_support
