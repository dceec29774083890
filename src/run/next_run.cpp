#include "run/next_run.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "alloc/candidate_graph.h"
#include "alloc/scheduler.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/log_entry.h"
#include "logfile/log_reader.h"
#include "logfile/log_walk.h"
#include "logfile/text_file.h"
#include "run/preview.h"

namespace {

// A data line as the second run reads it, once the first run's letter is in it.
struct read_back {
  char first;
  uint16_t byte;  // at the second run's write position, or no_position
  line_error error;
  uint8_t band;
};

// A data line's text with the letter at its write position, as the run writes it.
void written_text(const line_piece& piece, char letter, std::string& out) {
  out.assign(piece.text);
  if (piece.write_pos >= 0) out[static_cast<size_t>(piece.write_pos)] = letter;
}

}  // namespace

std::vector<next_run_change> next_run_changes(const std::string& log_path) {
  std::vector<next_run_change> changes;
  if (!reads_to_its_end(log_path)) return changes;
  const column_layout* write_layout = allocate_as_the_run(log_path);

  // Each data line read back with the first run's letter written, by the rules.
  std::vector<read_back> lines;
  std::vector<char> keys;  // the second run's, key_length a line
  const auto length = static_cast<size_t>(settings.key_length);
  entry_cursor cursor;
  std::string text;
  int16_t positions[max_key_length];
  char key[max_key_length];
  bool stops = false;
  const bool read = walk_data_pieces(log_path, write_layout, false, [&](const log_line&, const line_piece& piece) {
    const char letter = at_end(cursor) ? ' ' : next_entry_letter(cursor);
    written_text(piece, letter, text);
    read_back r{letter, no_position, line_error::none, 0};
    r.error = read_band(text, *piece.layout, &r.band);
    read_key(text, settings.key_specs, settings.key_length, *piece.layout, positions, key);
    r.byte = byte_at_position(text, write_position(text, settings.write_spec, *write_layout));
    stops = stops || r.error != line_error::none;
    lines.push_back(r);
    keys.insert(keys.end(), key, key + length);
  });
  if (!read) return changes;

  // The second run's letters, where it reads every line.
  std::vector<char> second(lines.size(), ' ');
  if (!stops) {
    release_entries();
    reset_tables();
    // Handed on a batch at a time, as the reader hands its entries on.
    staged_entry batch[256] = {};
    size_t staged = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      batch[staged].band = lines[i].band;
      std::copy_n(keys.begin() + static_cast<std::ptrdiff_t>(i * length), length, batch[staged].key);
      if (++staged == std::size(batch)) {
        new_log_entries(batch, staged);
        staged = 0;
      }
    }
    if (staged > 0) new_log_entries(batch, staged);
    allocate_all();
    entry_cursor again;
    for (char& letter : second) letter = next_entry_letter(again);
  }

  // The lines it changes or stops on, with what a person needs to see why, read
  // again where there are any.
  const auto changes_at = [&](size_t i) {
    return stops ? lines[i].error != line_error::none : lines[i].byte != no_position && second[i] != lines[i].byte;
  };
  bool any = false;
  for (size_t i = 0; i < lines.size() && !any; ++i) any = changes_at(i);
  if (!any) return changes;
  size_t index = 0;
  (void)walk_data_pieces(log_path, write_layout, true, [&](const log_line& line, const line_piece& piece) {
    const read_back& r = lines[index];
    const char then = second[index];
    if (!changes_at(index++)) return;
    written_text(piece, r.first, text);
    next_run_change c{};
    c.line = line.number;
    c.column = raw_column(line, piece.column + static_cast<size_t>(piece.write_pos < 0 ? 0 : piece.write_pos));
    const int at = write_position(text, settings.write_spec, *write_layout);
    c.second_column = at < 0 ? c.column : raw_column(line, piece.column + static_cast<size_t>(at));
    c.first = r.first;
    c.second = then;
    c.error = r.error;
    c.band_before = piece.band;
    c.band_after = r.band;
    c.band_changed = r.error == line_error::none && r.band != piece.band;
    read_key(text, settings.key_specs, settings.key_length, *piece.layout, positions, key);
    c.key_before = key_as_typed(piece.text, piece.key_positions);
    c.key_after = key_as_typed(text, positions);
    c.key_changed = c.key_before != c.key_after;
    changes.push_back(std::move(c));
  });
  return changes;
}
