// The run's lock: an advisory lock on a file the run holds open, the log as read
// from its opening to the run's last look at it, and the new log from its making
// until its name is durable, so that a second run on the same log meets it and
// stops (code 10) before it changes a name. The system gives it up with the
// handle, so that a killed run leaves no lock behind; the run gives it up by
// closing the handle, here, and nowhere else but where a failed rewrite's output
// is dropped (drop_rewrite), whose handle closes with it.
#pragma once

#include "base/file_io.h"

// Takes the run's lock on the open file handle, without waiting: busy when
// another run holds it, unsupported where the file system has no such locks.
// For the new log the answer does not matter: an unnamed file nobody else can
// open; a file just made under the log's name another run may have opened, and
// locked, in the instant since, and that run stops at the temporary name, which
// this run holds; where there are no locks, the renames that never replace a
// file keep the runs apart.
inline lock_result take_run_lock(int handle) { return io->lock(handle); }

// Gives up the run's lock on the open file handle, closing it; false when the
// close failed.
inline bool give_up_run_lock(int handle) { return io->close(handle); }
