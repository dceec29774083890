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
// A log named by a symbolic link is the file the link names, with its three names
// in that file's directory. The run holds a lock on the log as read from its
// opening to its end, and on the new log until the names are durable, so that a
// second run on it stops before it changes a name.
// Renames never replace a file, so a temporary file left by an earlier run stops
// the run before anything changes, and two runs in one directory never both pass
// the first rename; the file that passed it is checked to be the log as read, and
// goes back under the log's name when it is not. A name taken by another program
// while the log is under the temporary name is never replaced. The rewritten log
// is synced before any name changes, and it and the directory before the pre-run
// copy under the temporary name is deleted; the copy is touched only while it is
// still exactly the log as read and the new log holds exactly the bytes written:
// a log another program wrote to during the run ends it with code 5, both files
// kept. A failure while the new log is written under the log's name puts the log
// as read back. Only a regular file under the backup name is a backup.
#pragma once

#include <string>
#include <string_view>

constexpr std::string_view temporary_name = "LETSEL$$.$T$";

// Where the log is: a directory, with its trailing separator or empty, and the
// log's name within it; the temporary file and the backup stand beside it.
struct log_place {
  std::string directory;
  std::string name;
};

// The place the command line names (settings' directory and file name).
log_place named_log_place();

// The place's directory followed by name.
std::string join_path(const log_place& place, std::string_view name);

// The log's own path: join_path(place, place.name).
inline std::string log_path(const log_place& place) { return join_path(place, place.name); }

// The backup name for a log name: its first character replaced by "$" (the whole
// character, where the name's character set has characters of several bytes:
// file_facts.h).
std::string backup_name(std::string_view file_name);

// Settles where the log the command line names is, into place: a log named by a
// symbolic link (relative or absolute, into another directory, a chain of links)
// is the file the last link names, in that file's directory, so that the
// temporary file and the backup stand beside it and take their names from its
// name, and the link stays a link; any other log is where the command line names
// it. The run, the dry run and the check call it before they look at any name.
// False, with place as the command line names it, for a loop of links or a link
// that cannot be read; a link to nothing, or to anything but a regular file,
// settles on that name, which the reading then refuses as it refuses a missing
// log.
bool settle_log_path(log_place* place);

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
