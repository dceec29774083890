// The run driver: one run after the command line.
//
// It reads the log, allocates the letters and replaces the log by a rewritten copy,
// keeping the log as it stood before the first run as the backup. Three names in
// the log's directory take part: the log, the temporary file "LETSEL$$.$T$" and the
// backup (the log's name with "$" for its first character).
//   After reading and allocating  the log as read | nothing           | backup, if any
//   After the first rename        nothing         | the log as read   | unchanged
//   After the rewrite             rewritten log   | the log as read   | unchanged
//   At the end, first run         rewritten log   | nothing           | the log as read
//   At the end, later runs        rewritten log   | nothing           | the older backup
// Renames never replace a file, so a temporary file left by an earlier run stops
// the run before anything changes, and two runs in one directory never both pass
// the first rename. The rewritten log and the directory are synced to stable
// storage before the pre-run copy under the temporary name is renamed or deleted,
// and the copy is touched only while it is still exactly the log as read and the
// new log holds exactly the bytes written: a log another program wrote to during
// the run ends it with code 5, both files kept. Only a regular file under the
// backup name is a backup.
#pragma once

#include <string>
#include <string_view>

constexpr std::string_view temporary_name = "LETSEL$$.$T$";

// directory followed by name.
std::string join_path(std::string_view name);

// The backup name for a log name: its first character replaced by "$".
std::string backup_name(std::string_view file_name);

// True when a log of this name would be its own backup: its first character is "$".
bool is_backup_name(std::string_view file_name);

// Runs the whole program after the command line; ends the run with code 13, before
// any file is opened, for a log named like a backup (is_backup_name). Otherwise
// returns the exit status: 0, or 255 when the pre-run copy could be neither kept
// as the backup nor deleted (it is then left under the temporary name).
int run();

// Gives back everything a run took from the heap and closes its files: for a
// harness that ends a run without ending the process.
void release_run();
