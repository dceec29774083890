// The check: every problem a run would meet or make in the log, one a line on
// standard output, in the form compilers write them, so that an editor can jump
// from each line to its place:
//   NAME:LINE:COLUMN: error: ... (code N)    what makes a run fail, with its code
//   NAME:LINE:COLUMN: warning: ...           what a run does that is likely unwanted
// LINE is the physical line of the file and COLUMN the byte in it, both from 1;
// the reports come in line order, then column order. The problems are the walk's
// (logfile/log_walk.h), which reads the log once: a second time only where a long
// mode line after data lines moves the write positions, and the report waits for
// the end of the log where that may happen.
// After the first few warnings of one kind the rest of that kind are counted in one
// line; a last line counts the errors and warnings.
// Always: no file is created, renamed, changed or deleted, and nothing the run
// would take for a letter or a band is decided otherwise than the run decides it.
#pragma once

// Returns the exit status: 1 when there is an error, 0 otherwise.
int check_log();
