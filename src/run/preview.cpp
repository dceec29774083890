/*
 * Helpers that look at a log and its surroundings before or without a run, and word what they
 * find. reads_to_its_end tries a log without allocating, and allocate_as_the_run then fills the
 * shared tables from it; look_at_leftover and next_run_changes use them in that order. The rest
 * checks the backup and the directory, or formats pieces of messages.
 */
#include "run/preview.h"

#include "alloc/candidate_graph.h"
#include "alloc/scheduler.h"
#include "base/platform_terms.h"
#include "logfile/band_table.h"
#include "logfile/column_spec.h"
#include "logfile/log_entry.h"
#include "logfile/log_reader.h"
#include "logfile/log_walk.h"
#include "logfile/text_file.h"
#include "run/run.h"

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

// A log named without a directory has an empty one, shown as "./" so that the message still names
// a place.
std::string directory_shown(const std::string& directory) { return directory.empty() ? std::string("./") : directory; }

refusal_seen look_for_refusal(const log_place& place) {
  const std::string directory = directory_shown(place.directory);
  const std::string log = log_path(place);
  const std::string why = ": a run stops before it changes a file" + code_words(code::disk_io);
  switch (io->look_for_refusal(log.c_str())) {
    case change_refusal::none: return {};
    case change_refusal::directory_not_writable:
      return {directory, "the directory is not writable and searchable for this user" + why};
    case change_refusal::directory_sticky:
      return {directory, "the directory is sticky, and neither it nor the log is this user's" + why};
    case change_refusal::read_only_mount:
      return {directory, "the directory is on a file system mounted read-only" + why};
    case change_refusal::directory_locked:
      return {directory, "the directory is immutable or append-only, so no name in it may change" + why};
    case change_refusal::log_locked:
      // Unlike the directory cases, this one names the log itself, and its words say that the run
      // reads the log before it stops.
      return {log, "the log is immutable or append-only, so it may not be renamed: a run reads it, then stops "
                        "and changes nothing" + code_words(code::disk_io), true};
  }
  return {};
}

bool reads_to_its_end(const std::string& path) {
  file_stamp stamp;
  const int handle = io->open_read(path.c_str(), &stamp);
  if (handle < 0) return false;
  log_walk walk;
  // Until the walk has started the handle is closed here; afterwards close_text_input does it.
  if (!start_walk(walk, handle, stamp.size, walk_options{})) {
    (void)io->close(handle);
    return false;
  }
  bool stops = false;
  walk_log(walk, [&](const log_line& line) {
    // Errors on mode lines do not count. The first one on a data piece ends the walk, as the
    // callback then returns false.
    for (size_t i = 0; i < line.piece_count && !stops; ++i)
      stops = !line.pieces[i].mode_line && line.pieces[i].error != line_error::none;
    return !stops;
  });
  // Asked before the input is closed; a failed read also ends the walk and would otherwise pass
  // for the end of the log.
  const bool failed = text_input_failed(walk.input);
  close_text_input(walk.input);
  return !stops && !failed;
}


const column_layout* allocate_as_the_run(const std::string& path) {
  // Whatever the tables held before is lost, so letters of an earlier allocation must be used up
  // by now.
  release_entries();
  reset_tables();
  const column_layout* write_layout = read_log(path.c_str());
  allocate_all();
  return write_layout;
}

std::string code_words(code c) { return " (code " + std::to_string(code_number(c)) + ")"; }

// With -A the band is not looked at; otherwise it has to be a valid index into band_table.
std::string group_name(int band) {
  return settings.all_bands ? std::string("the whole log (-A)") : std::string(band_table[band]) + " MHz";
}

// Only 1 takes the singular: "1 byte", but "0 bytes".
std::string plural(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// positions must hold settings.key_length entries.
std::string key_as_typed(std::string_view text, const int16_t* positions) {
  std::string key;
  for (int i = 0; i < settings.key_length; ++i) {
    const char c = char_at(text, positions[i]);
    // Control characters and bytes beyond "~" show as "?", whether char is signed or not.
    key += (c < ' ' || c > '~') ? '?' : c;
  }
  return key;
}
