/*
 * Asks which of the run's names are taken and turns the answers into a note about a log left under
 * the temporary name and into a backup_state, renaming and deleting nothing itself.
 */
#include "run/preview.h"

#include "base/platform_terms.h"

std::string leftover_note(const std::string& log_path, const std::string& temporary_path) {
  // The log is asked about first: when its name is taken, the temporary name is not looked at and
  // the note is empty, even if a leftover stands there.
  if (name_taken(log_path.c_str()) || !name_taken(temporary_path.c_str())) return {};
  return log_path + " is missing, but " + temporary_path +
         " stands beside it: an earlier run stopped while it replaced the log, and that "
         "file holds the log as the run read it. To put it back: " +
         move_command(temporary_path, log_path);
}

backup_state look_at_backup(const std::string& backup_path, file_stamp* stamp) {
  switch (io->look(backup_path.c_str(), stamp)) {
    case name_kind::nothing: return backup_state::none;
    case name_kind::regular: return backup_state::regular;
    case name_kind::other:
    case name_kind::unknown: break;
  }
  // Only a regular file there is a backup (run.cpp).
  return backup_state::other;
}
