// The run settings: one global record of the run.
//
// settings holds the key and write specifiers, the band mode and the log's
// directory and name as the command line gives them. It holds its defaults until
// the command line is handled, and only the command line writes it: what the log
// says (the layout in force, where a link leads) travels in the records of the
// reading and of the run.
// Always: key_length <= max_key_length, and only the first key_length key_specs are
// in force.
#pragma once

#include <cstdint>
#include <string>

// A column specifier: how to find one character position on a log line. Its
// encoding, parsing and resolution are in logfile/column_spec.h.
using column_spec = uint16_t;

// The most key specifiers an entry's key may have, and so the most characters of
// a key and the highest urgency-stack number.
constexpr int max_key_length = 6;

// The three columns that differ between the two layouts of a log.
struct column_layout {
  int16_t n_column;          // the base of "N" specifiers
  int16_t m_column;          // where the search for the base of "M" specifiers starts
  int16_t frequency_column;  // where a data line's frequency field starts
};

inline constexpr column_layout narrow_layout = {40, 50, 57};  // from the start of a log
inline constexpr column_layout wide_layout = {61, 92, 99};    // after a long mode line

struct settings_record {
  column_spec write_spec = 56;
  column_spec key_specs[max_key_length] = {0x220D, 0x210D, 0, 0, 0, 0};
  uint16_t key_length = 2;
  bool all_bands = false;
  // The directory part of the file-name argument with its trailing separator, or
  // empty; the log's name within it. Neither has a fixed length limit of its own.
  std::string directory;
  std::string file_name = "LOG.TXT";
};

extern settings_record settings;

// Puts every field back to its default.
void reset_settings();
