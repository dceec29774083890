// The log reader: the whole log, once, into the entries (log_entry.h) before
// anything else happens to it.
//
// The log is a DOS text file, read line by line by the walk (log_walk.h), which
// applies the rules of a line (line_rules.h): a mode line carries no entry, and
// one longer than 80 characters switches the run to the wide layout; every other
// line is a data line, which must reach past the frequency column, where blanks
// and then a band name in digits and dots stand. Each data line becomes an entry
// with its band and its key, the characters the key specifiers select, listed in
// the reverse order of the specifiers.
#pragma once

#include "base/errors.h"
#include "base/file_io.h"
#include "logfile/line_rules.h"
#include "logfile/log_entry.h"
#include "logfile/log_walk.h"

// Sees every line of the log as the reader takes it, for a dry run, which shows
// what the run makes of the same lines. The line's entries may be stored only
// after it has seen the line, a batch at a time, but always before read_log
// returns.
struct line_observer {
  void (*on_line)(const log_line& line, void* context);
  void* context;
};

// Reads the log at path and stores the stamp of the log as read in as_read (when
// given), so that the run can tell later whether the file is still exactly that.
// Ends the run with code 11 when it cannot be opened as a file, 21 for a data line
// too short for the frequency field, 22 for a frequency that names no band, 10
// for a read error, 5 when the file changed while it was read, 1 when the heap
// is exhausted. An observer gets each line with its raw bytes (walk_options::raw).
// Returns the layout in force at the end of the log, the walk's answer: the one a
// run writes every letter in.
const column_layout* read_log(const char* path, file_stamp* as_read = nullptr,
                              const line_observer* observer = nullptr);

// The run's reading, as read_log's: the log is locked as it is opened, so that a
// second run on it stops (code 10) before it changes anything (also one that
// finds the log away under the temporary name, held by the run that took it
// there, or that opened it just as that run let it go), and the new log is
// made on the way where the file system allows (logfile/new_log.h;
// making_new_log() tells afterwards). Returns the log's handle, still open and
// locked, for the caller to close at the end of the run (the system's copy may
// still read it until the new log is finished); -1, the log closed, where there
// is neither a lock to keep nor a copy that reads it. The layout in force at the
// end of the log goes to layout_at_end.
int read_log_for_run(const char* path, const char* temporary, file_stamp* as_read,
                     const column_layout** layout_at_end);

// Gives back the reading's input: for a harness that ends a run without ending
// the process.
void drop_log_reading();
