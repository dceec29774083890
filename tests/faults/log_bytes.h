// Helpers of the fault suites: sample logs, what a rewrite may change, the three
// names a run leaves behind, and the error messages a failed run may print.
//
// A run in a directory touches three names: the log, the temporary file and the
// backup. A failed run must leave the log as read, byte for byte, under the log's
// name or the temporary name; the backup is never changed by a later run.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace faults {

constexpr const char* log_name = "LOG.TXT";
constexpr const char* temporary_name = "LETSEL$$.$T$";
constexpr const char* backup_name = "$OG.TXT";

// A valid log of lines data lines in the default layout, CR LF line ends, spread
// over a few bands, with callsigns drawn from seed. Every fifth line or so is a
// short mode line.
std::string sample_log(int lines, uint32_t seed);

// One data line of the default layout: call at position 13, band name at 57.
std::string data_line(const std::string& call, const std::string& band);

// The text mode of the program applied to bytes: CRs dropped, nothing from a
// Ctrl-Z on, every line feed as CR LF.
std::string text_mode(const std::string& bytes);

// Empty when output is a rewrite of input with the default settings: the text-mode
// form of input, changed only at position 56 of data lines, each such byte a blank
// or a letter "A" to "Z", no letter twice within a band (or within the log when
// all_bands). Otherwise a description of the first difference.
std::string rewrite_fault(const std::string& input, const std::string& output, bool all_bands);

// True when err is "error : " followed by the message of code, in Shift_JIS or in
// UTF-8, with or without a line end.
bool is_table_message(const std::string& err, int code);

// The code whose message err carries, or -1 when it carries none of the table.
int table_code(const std::string& err);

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

// For test messages: the sizes of the three contents.
void PrintTo(const dir_state& state, std::ostream* out);

// A short description of a state for failure messages: sizes and which names hold
// which of the known contents.
std::string describe(const dir_state& state, const std::string& pre_run, const std::string& rewritten);

}  // namespace faults
