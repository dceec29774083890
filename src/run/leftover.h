// The files a run that stopped may leave beside the log, told apart and named with
// the way out, for the check and for the run's English line on a terminal.
//
// A run renames the log to the temporary name, gives its new log the log's name
// (or writes it there), and at its end makes the pre-run copy the backup or
// deletes it: a failure or a kill on the way leaves the log as read under the
// temporary name, and under the log's name nothing, the start of the new log, the
// whole new log, or another program's file. Which one is told by comparing the
// file under the log's name with what a run over the temporary file would write,
// byte for byte: the same rules, the same allocation.
// Always: the commands given never replace a file (a move that refuses a taken
// name; a delete only of a file whose bytes a run makes again, or of an empty one).
#pragma once

#include <cstdint>
#include <string>

#include "run/preview.h"

struct log_place;

// What stands under the temporary name.
enum class temporary_holds : uint8_t {
  nothing,
  log,          // a log a run reads to its end: the log as a run read it
  empty,        // an empty file: the name taken first, on a file system without renames that never replace
  not_a_log,    // a run over it stops (a line too short, no band, a read that fails)
  not_regular,  // a directory, a link, a device: nothing a run left
};

// What stands under the log's name, next to what a run over the temporary file
// writes.
enum class log_name_holds : uint8_t {
  nothing,
  whole_new_log,    // exactly what a run over it writes: the run stopped at its last step
  partial_new_log,  // the start of that, and no more: the run stopped while writing it
  log_as_read,      // the temporary file's own bytes: a second copy of the log as read
  other_file,       // anything else: another program's file, or the log edited since
};

struct leftover_state {
  temporary_holds temporary = temporary_holds::nothing;
  log_name_holds log = log_name_holds::nothing;
  backup_state backup = backup_state::none;
  uint64_t backup_size = 0;
  uint64_t log_size = 0;  // the file under the log's name
  uint64_t new_size = 0;  // what a run over the temporary file writes
};

// Looks at the three names of place. Where the temporary file reads as a log, it
// is read as a run reads it and its letters allocated (the tables are the
// leftover's afterwards), and the new log it makes is compared with the file
// under the log's name. A read that fails counts the file as one a run cannot
// read; nothing ends the process.
leftover_state look_at_leftover(const log_place& place);

// What each file holds and the commands that bring the log back as read, or
// finish the run's last step, as one sentence; empty where nothing stands under
// the temporary name.
std::string leftover_words(const log_place& place, const leftover_state& state);
