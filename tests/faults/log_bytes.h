// Helpers of the fault suites: sample logs, what a rewrite may change, and the
// three names a run leaves behind.
//
// A run in a directory touches three names: the log, the temporary file and the
// backup. A failed run must leave the log as read, byte for byte, under the log's
// name or the temporary name; the backup is never changed by a later run.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "support/log_lines.h"

namespace faults {

constexpr const char* log_name = "LOG.TXT";
constexpr const char* temporary_name = "LETSEL$$.$T$";
constexpr const char* backup_name = "$OG.TXT";

// A valid log of lines data lines in the default layout, CR LF line ends, spread
// over a few bands, with callsigns drawn from seed. Every fifth line or so is a
// short mode line.
std::string sample_log(int lines, uint32_t seed);

// One data line of the default layout as the suite writes it: call at position 13,
// reports at 40 and 50, band name at 57.
inline std::string data_line(const std::string& call, const std::string& band) {
  return test_support::data_line(
      {.time = "0101 1200", .call = call, .report = "599", .number = "599", .field = band + " CW"});
}

// Empty when output is a rewrite of input with the default settings: the text-mode
// form of input (test_support::model_log) with CR LF line ends, changed only at
// position 56 of data lines, each such byte a blank or a letter "A" to "Z", no
// letter twice within a band (or within the log when all_bands). Otherwise a
// description of the first difference.
std::string rewrite_fault(const std::string& input, const std::string& output, bool all_bands);

// The contents of the three names of a directory ("<missing>" for a missing one)
// and whether anything else is in it.
struct dir_state {
  std::string log;
  std::string temporary;
  std::string backup;
  bool other_files = false;
  bool operator==(const dir_state&) const = default;
};

dir_state read_state(const std::string& directory);

// The same for a log of another name, whose backup name is backup.
dir_state read_state(const std::string& directory, const std::string& log, const std::string& backup);

// For test messages: the sizes of the three contents.
void PrintTo(const dir_state& state, std::ostream* out);

// A short description of a state for failure messages: sizes and which names hold
// which of the known contents.
std::string describe(const dir_state& state, const std::string& pre_run, const std::string& rewritten);

}  // namespace faults
