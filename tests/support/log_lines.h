// Log lines for in-process tests, built in the narrow columns the reader expects.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

// A data line: the call at 13, the letter column 56 blank, the band right-aligned
// from 57, the line feed at 65.
inline std::string qso(std::string_view call, std::string_view band = "14") {
  std::string line = "05-25 0627   ";
  line += call;
  line.resize(57, ' ');
  line.append(4 - band.size(), ' ');
  line += band;
  line += "  CW\n";
  return line;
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
