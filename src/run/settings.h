// The run settings and the command line.
//
// settings is the one global record of the run: column layout, key and write
// specifiers, band mode and the log's directory and name. It holds its defaults
// until the arguments are handled; afterwards only the reader changes it, when a
// long mode line switches the layout to the wide one.
// Always: key_length <= 6, and only the first key_length key_specs are in force.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "logfile/column_spec.h"

constexpr int max_key_specs = 6;

struct settings_record {
  int16_t n_column = 40;
  int16_t m_column = 50;
  int16_t frequency_column = 57;
  column_spec write_spec = 56;
  column_spec key_specs[max_key_specs] = {0x220D, 0x210D, 0, 0, 0, 0};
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

// Switches to the wide column layout, used for the rest of the run.
void use_wide_layout();

// Handles one command-line argument; may end the process through print_usage or
// fail.
void parse_argument(std::string_view arg);

// Sets directory and file_name from a file-name argument; ends the run with code 13
// when the name part is empty or too long.
void parse_file_argument(std::string_view arg);

// Writes the usage text to standard output and ends the process with status 0.
[[noreturn]] void print_usage();

// The program: the settings from the arguments, then the run. Returns the exit
// status.
int letsel_main(int argc, const char* const* argv);
