// The log reader: the whole log, once, into entry_list before anything else
// happens to it.
//
// The log is a DOS text file. A mode line starts with a lower-case "m" and carries
// no entry; one longer than 80 characters switches the run to the wide layout for
// every later line. Every other line is a data line: it must reach past the
// frequency column, where blanks and then a band name in digits and dots stand.
// Each data line becomes a log_entry with its band and its key, the characters the
// key specifiers select, listed in the reverse order of the specifiers.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/file_io.h"

// Reads the log at path and stores the stamp of the log as read in as_read (when
// given), so that the run can tell later whether the file is still exactly that.
// With make_new_log, the new log is made on the way where the file system allows
// (logfile/new_log.h; making_new_log() tells afterwards).
// Ends the run with code 11 when it cannot be opened as a file, 21 for a data line
// too short for the frequency field, 22 for a frequency that names no band, 10
// for a read error, 5 when the file changed while it was read, 1 when the heap
// is exhausted.
void read_log(const char* path, file_stamp* as_read = nullptr, bool make_new_log = false);

// The band index the frequency field that starts text names, or -1 when it names
// none. Counts nothing.
int match_band(std::string_view text);

// The band index of the frequency field that starts text; counts the band. Ends
// the run with code 22 when the field names no band.
uint8_t classify_frequency(std::string_view text);
