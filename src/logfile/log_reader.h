// The log reader: the whole log, once, into the entries (log_entry.h) before
// anything else happens to it.
//
// The log is a DOS text file. A mode line starts with a lower-case "m" and carries
// no entry; one longer than 80 characters switches the run to the wide layout for
// every later line. Every other line is a data line: it must reach past the
// frequency column, where blanks and then a band name in digits and dots stand.
// Each data line becomes an entry with its band and its key, the characters the
// key specifiers select, listed in the reverse order of the specifiers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/file_io.h"
#include "logfile/log_entry.h"

// The bands in index order, each by the name a frequency field gives it: a token
// of digits and dots (at most six, after blanks) that must equal one exactly.
constexpr std::string_view band_table[band_total] = {
    "1.9", "3.5", "7", "14", "21", "28", "50", "144", "430", "1200", "2400", "5600"};

// A mode line starts with a lower-case "m" and carries no entry; one longer than 80
// characters, its line feed counted, switches the rest of the run to the wide
// layout. Pieces as read are never empty.
constexpr size_t long_mode_line = 80;
inline bool is_mode_line(std::string_view piece) { return piece[0] == 'm'; }
inline bool is_long_mode_line(std::string_view piece) {
  return is_mode_line(piece) && piece.size() > long_mode_line;
}

// Reads the log at path and stores the stamp of the log as read in as_read (when
// given), so that the run can tell later whether the file is still exactly that.
// Ends the run with code 11 when it cannot be opened as a file, 21 for a data line
// too short for the frequency field, 22 for a frequency that names no band, 10
// for a read error, 5 when the file changed while it was read, 1 when the heap
// is exhausted.
void read_log(const char* path, file_stamp* as_read = nullptr);

// The run's reading, as read_log's: the log is locked as it is opened, so that a
// second run on it stops (code 10) before it changes anything, and the new log is
// made on the way where the file system allows (logfile/new_log.h;
// making_new_log() tells afterwards). Returns the log's handle, still open and
// locked, for the caller to close at the end of the run (the system's copy may
// still read it until the new log is finished); -1, the log closed, where there
// is neither a lock to keep nor a copy that reads it.
int read_log_for_run(const char* path, file_stamp* as_read);

// The band index the frequency field that starts text names, or -1 when it names
// none.
int match_band(std::string_view text);

// The band index of the frequency field that starts text. Ends the run with code
// 22 when the field names no band. (new_log_entry counts the bands.)
uint8_t classify_frequency(std::string_view text);
