// What a second run over the run's result would do otherwise: where it writes
// another letter, or a blank, or where it stops. The one way the check's
// next-run warnings and the dry run's next-run count are found: the log read and
// its letters allocated as the run does, each data line read back with its letter
// written by the rules of a line (logfile/line_rules.h), and those readings
// allocated again as a second run allocates them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logfile/line_rules.h"

// A data line a second run changes, or stops on.
struct next_run_change {
  uint64_t line;       // the physical line, from 1
  uint64_t column;     // of the first run's write position in the raw line, from 1
  char first;          // the letter the first run writes (a blank for none)
  char second;         // the letter the second run writes at its own write position
  uint64_t second_column;  // that position in the raw line, from 1
  line_error error;    // what the second run stops on here, none where it reads the line
  bool band_changed;   // the letter written gives the line another band (error none)
  uint8_t band_before;
  uint8_t band_after;
  bool key_changed;    // the letter written changes the line's key
  std::string key_before;  // in specifier order, as a person reads them
  std::string key_after;
};

// The changes in line order; none where the log stops a run (a line error, a
// read that fails) or the second run changes nothing. The tables hold the second
// run's allocation afterwards (or the first's, where it stops).
std::vector<next_run_change> next_run_changes(const std::string& log_path);
