// The log as the reader must see it, worked out apart from the reader: the one model
// of the text mode, the pieces, the layout switch and the bands for the fault
// suite and the fuzz targets.
//
// The text mode drops every CR and ends the text at the first Ctrl-Z. The text is
// cut into pieces at line feeds, a piece holding at most 255 characters (a line
// feed included); a piece starting with "m" is a mode line, and one of more than 80
// characters switches to the wide layout for the pieces after it. A data piece
// needs a character past the frequency column and a band name as the first word
// there; the first data piece without either decides the log's code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "logfile/log_entry.h"
#include "support/log_lines.h"

namespace test_support {

constexpr size_t max_piece = 255;
constexpr size_t longest_narrow_mode_line = 80;

struct log_piece {
  size_t start;  // in the model's text
  size_t length;
  bool data;  // a data line, not a mode line
  bool wide;  // the layout in force when the piece was read
};

struct log_model {
  std::string text;  // the bytes after the text mode
  std::vector<log_piece> pieces;
  int code = 0;  // 21 or 22 for the first bad data piece, 0 when every piece reads
  bool wide_at_end = false;
  size_t data_lines = 0;
  std::string_view piece(const log_piece& p) const { return std::string_view(text).substr(p.start, p.length); }
};

inline const layout_columns& columns_of(bool wide) { return wide ? wide_layout : narrow_layout; }

// The band index of a frequency field (the text from the frequency column on), as
// the band table counts; -1 when its first word names no band.
inline int band_of(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  const size_t start = i;
  while (i < field.size() && i - start < 6 && ((field[i] >= '0' && field[i] <= '9') || field[i] == '.')) ++i;
  for (int band = 0; band < band_total; ++band)
    if (field.substr(start, i - start) == band_table[band]) return band;
  return -1;
}

inline log_model model_log(std::string_view bytes) {
  log_model m;
  for (const char c : bytes) {
    if (c == 0x1A) break;
    if (c != '\r') m.text.push_back(c);
  }
  bool wide = false;
  for (size_t at = 0; at < m.text.size();) {
    size_t length = m.text.size() - at;
    if (length > max_piece) length = max_piece;
    const size_t lf = m.text.find('\n', at);
    if (lf != std::string::npos && lf < at + length) length = lf - at + 1;
    const log_piece p{at, length, m.text[at] != 'm', wide};
    at += length;
    if (!p.data) {
      if (length > longest_narrow_mode_line) wide = true;
    } else {
      ++m.data_lines;
      const size_t frequency_column = columns_of(p.wide).frequency_column;
      if (m.code == 0 && length <= frequency_column) m.code = 21;
      if (m.code == 0 && band_of(m.piece(p).substr(frequency_column)) < 0) m.code = 22;
    }
    m.pieces.push_back(p);
  }
  m.wide_at_end = wide;
  return m;
}

}  // namespace test_support
