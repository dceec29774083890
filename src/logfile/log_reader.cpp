#include "logfile/log_reader.h"

#include <cstring>

#include "base/errors.h"
#include "base/failure_words.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/log_entry.h"
#include "logfile/log_walk.h"
#include "logfile/new_log.h"
#include "logfile/run_lock.h"
#include "logfile/text_file.h"

namespace {

log_walk reading;

// A line the run cannot take stops it, with that line's code, unless the log
// changed under the reader: a file cut short meanwhile shows a line cut where
// the file now ends, and the change is then what the run reports, as the look
// after the read would have.
[[noreturn]] void stop_on_line(line_error error, int handle, const file_stamp& opened) {
  file_stamp now;
  if (io->stamp(handle, &now) && !same_file_unchanged(opened, now)) fail(code::file_node_inconsistency);
  fail(code_of(error));
}

// Where the failing piece's error stands, for the failure's words: its line, and
// its column worked out only now, from copies of what the column needs, so that
// the walk's records of every other line need not be kept in memory for it.
[[gnu::cold, gnu::noinline]] void note_failure_place(uint64_t number, const cr_run* crs, size_t cr_runs,
                                                     std::string_view text, size_t column,
                                                     const column_layout* layout, line_error error) {
  line_piece piece{};
  piece.text = text;
  piece.column = column;
  piece.layout = layout;
  piece.error = error;
  log_line line;
  line.number = number;
  line.crs = crs;
  line.cr_runs = cr_runs;
  line.pieces = &piece;
  line.piece_count = 1;
  failure_scene.line = number;
  failure_scene.column = error_column(line, 0);
}

// Whether another process holds the lock on the file under path: a run at work
// on it.
bool held_by_another_run(const char* path) {
  file_stamp stamp;
  const int handle = io->open_read(path, &stamp);
  if (handle < 0) return false;
  const bool busy = take_run_lock(handle) == lock_result::busy;
  (void)give_up_run_lock(handle);
  return busy;
}

// Whether the name still holds the file opened: the same file on the same device.
// When the question fails, the run cannot tell and stops (code 10).
bool still_named(const char* path, const file_stamp& opened) {
  file_stamp now;
  const name_kind kind = io->look(path, &now);
  if (kind == name_kind::unknown) fail(code::disk_io);
  return kind == name_kind::regular && same_file(now, opened);
}

// Another run at work, whose pre-run copy stands locked under the temporary
// name (for a run; nullptr otherwise): a log away there, or a log that this run
// opened and locked in the instant after that run made its new log under the
// log's name and before it locked it, which then reads as a log cut short or
// changed. This run stops before anything changes (code 10).
void stop_if_run_at(const char* temporary) {
  if (temporary == nullptr || !held_by_another_run(temporary)) return;
  failure_scene.another_run = true;
  fail(code::disk_io);
}

constexpr size_t batch_lines = 256;

// What takes the run's lines from the walk. The data lines' entries, and the
// pieces the new log takes as places, are staged here and handed on a batch at a
// time, in order, and always before anything that depends on what went before: a
// piece the new log takes by itself, a layout switch that gives the new log up, a
// line that stops the run, the end of the text. The walk's loop is handed this
// record itself and calls it inlined whole, so that a line costs no call and all
// of it is reached through the one reference the loop holds. With observed, the
// observer sees each line as it is taken.
template <bool observed>
struct line_taker {
  staged_entry entries[batch_lines];
  piece_place places[batch_lines];
  size_t entries_staged = 0;
  size_t places_staged = 0;
  bool making;  // only a layout switch gives the new log up on the way
  bool takes_place[2] = {false, false};  // whether the new log takes a piece as a place, by its as_raw
  const line_observer* observer;
  const char* temporary;  // as stop_if_run_at takes it
  int handle;
  const file_stamp* opened;

  void hand_on_entries() {
    new_log_entries(entries, entries_staged);
    entries_staged = 0;
  }

  void hand_on_places() {
    new_log_places(places, places_staged);
    places_staged = 0;
  }

  void hand_on() {
    if (entries_staged > 0) hand_on_entries();
    if (places_staged > 0) hand_on_places();
  }

  [[gnu::always_inline]] void take_piece(const line_piece& p, bool data_line) {
    if (takes_place[p.as_raw ? 1 : 0]) {
      places[places_staged] = place_of(p.text, data_line, p.write_pos);
      if (++places_staged == batch_lines) hand_on_places();
      return;
    }
    if (!making) return;
    if (places_staged > 0) hand_on_places();
    new_log_piece(p.text, p.as_raw, data_line, data_line ? p.write_pos : -1);
    const place_taking taking = new_log_takes_places();
    takes_place[0] = taking.other;
    takes_place[1] = taking.raw;
  }

  [[gnu::always_inline]] bool operator()(const log_line& line) {
    for (size_t i = 0; i < line.piece_count; ++i) {
      const line_piece& p = line.pieces[i];
      if (p.mode_line) {
        if (p.switches_layout && p.moves_write_positions) {
          hand_on();
          drop_new_log();
          making = false;
          takes_place[0] = takes_place[1] = false;
        }
        take_piece(p, false);
        continue;
      }
      if (p.error != line_error::none) {
        hand_on();
        note_failure_place(line.number, line.crs, line.cr_runs, p.text, p.column, p.layout, p.error);
        stop_if_run_at(temporary);
        stop_on_line(p.error, handle, *opened);
      }
      staged_entry& e = entries[entries_staged];
      e.band = p.band;
      std::memcpy(e.key, p.entry_key, sizeof e.key);
      if (++entries_staged == batch_lines) hand_on_entries();
      take_piece(p, true);
    }
    if constexpr (observed) observer->on_line(line, observer->context);
    return true;
  }
};

// For a run, temporary is the temporary name beside the log; nullptr otherwise.
int read_whole_log(const char* path, const char* temporary, file_stamp* as_read,
                   const column_layout** layout_at_end, const line_observer* observer) {
  const bool for_run = temporary != nullptr;
  file_stamp opened;
  const int handle = io->open_read(path, &opened);
  const auto stop_if_run_at_work = [&] { stop_if_run_at(temporary); };
  if (handle < 0) {
    stop_if_run_at_work();
    fail(code::file_missing);
  }
  // Another run holds the log: it has read it, or is reading it, and will take
  // its name. This one stops before anything changes. The lock comes after the
  // open: a run that held the log may have let it go in between, its new log
  // under the name by then, and the file opened then is that run's pre-run copy;
  // this one stops just so.
  const lock_result lock = for_run ? take_run_lock(handle) : lock_result::unsupported;
  if (lock == lock_result::busy || (lock == lock_result::held && !still_named(path, opened))) {
    failure_scene.another_run = true;
    fail(code::disk_io);
  }
  walk_options options;
  options.raw = observer != nullptr;
  if (!start_walk(reading, handle, opened.size, options)) fail(code::disk_io);
  if (for_run) begin_new_log(path, handle, opened, reading.input);

  const auto read_all = [&](auto& taker) {
    taker.making = making_new_log();
    taker.observer = observer;
    taker.temporary = temporary;
    taker.handle = handle;
    taker.opened = &opened;
    walk_log(reading, taker);
    taker.hand_on();
  };
  if (observer == nullptr) {
    line_taker<false> taker;
    read_all(taker);
  } else {
    line_taker<true> taker;
    read_all(taker);
  }
  const bool failed = text_input_failed(reading.input);
  // Another program may have written to the log while it was read: the entries
  // would then not match the file that becomes the pre-run copy. The file must
  // be the one opened, unchanged, and, unless a Ctrl-Z ended the text, exactly
  // as long as what was read.
  file_stamp read_whole;
  const bool stamped = !failed && io->stamp(handle, &read_whole);
  if (failed || !stamped) fail(code::disk_io);
  if (!same_file_unchanged(opened, read_whole) || (!text_ended_at_ctrl_z(reading.input) && text_input_bytes(reading.input) != read_whole.size)) {
    stop_if_run_at_work();
    fail(code::file_node_inconsistency);
  }
  if (as_read != nullptr) *as_read = read_whole;
  if (layout_at_end != nullptr) *layout_at_end = layout_in_force(reading);
  if (making_new_log()) end_new_log_text();
  // The run's log stays open to its end where that keeps its lock, or where the
  // system's copy reads it still; only then, since an open file cannot be
  // renamed everywhere (Windows).
  if (for_run && (lock == lock_result::held || making_new_log())) return keep_text_input_handle(reading.input);
  close_text_input(reading.input);
  return -1;
}

}  // namespace

const column_layout* read_log(const char* path, file_stamp* as_read, const line_observer* observer) {
  const column_layout* layout_at_end = nullptr;
  (void)read_whole_log(path, nullptr, as_read, &layout_at_end, observer);
  return layout_at_end;
}

int read_log_for_run(const char* path, const char* temporary, file_stamp* as_read,
                     const column_layout** layout_at_end) {
  return read_whole_log(path, temporary, as_read, layout_at_end, nullptr);
}

void drop_log_reading() { drop_text_input(reading.input); }
