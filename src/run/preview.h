// What a run would find beside the log before it reads a line of it, told by the
// dry run and the check in the run's own terms: the same questions the run asks,
// through the same io seam, so that both end as the run would.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/log_walk.h"
#include "logfile/text_file.h"

// What stands under the backup name, and so what the run does with its pre-run
// copy at its end.
enum class backup_state {
  none,     // the copy becomes the backup
  regular,  // a backup: kept, and the copy is deleted
  other,    // anything else, or the question failed: the copy stays, status 255
};
backup_state look_at_backup(const std::string& backup_path, file_stamp* stamp);

// What a look finds that refuses the run its renames, with code 10: the file
// that refuses (the directory, or the log) and why. A directory refuses the run
// before it reads a line, where it makes its new log there; a log that may not
// be renamed, at the first rename, once the log is read. Empty where nothing
// seen refuses; what only trying tells, such as a full disk, the run meets as it
// goes.
struct refusal_seen {
  std::string name;
  std::string why;
  bool at_rename = false;
};
struct log_place;
refusal_seen look_for_refusal(const log_place& place);

// Whether a run reads the file at path to its end: no line it stops on (code 21
// or 22), no read that fails.
bool reads_to_its_end(const std::string& path);

// For a byte at a write position: none, above every byte.
constexpr uint16_t no_position = 0x100;

// The byte at pos in a data line's text, or no_position where pos is none (-1).
inline uint16_t byte_at_position(std::string_view text, int pos) {
  if (pos < 0) return no_position;
  return static_cast<unsigned char>(text[static_cast<size_t>(pos)]);
}

// A data line's key as the user wrote its specifiers, the first specifier's
// character first, each at its position in text (a blank outside it); what is
// not printable as "?".
std::string key_as_typed(std::string_view text, const int16_t* positions);

// The log at path read and its letters allocated, as a run does, its entries in
// place of any before; the layout in force at its end, where the run writes.
const column_layout* allocate_as_the_run(const std::string& path);

// How the run's code shows after what the dry run and the check say a run does:
// " (code N)".
std::string code_words(code c);

// An allocation group as the dry run and the check name it: the band's, or the
// whole log's with -A.
std::string group_name(int band);

// A count with its noun, "1 byte" or "2 bytes".
std::string plural(uint64_t n, std::string_view one, std::string_view many);

// Walks the log at path from its start, once, as the run reads it: on_piece sees
// each piece, a mode line's too, with its line; with entries, a data piece's key
// and band as well. False where it cannot be read.
template <typename F>
inline bool walk_pieces(const std::string& path, const column_layout* write_layout, bool raw, bool entries,
                        F&& on_piece) {
  file_stamp stamp;
  const int handle = io->open_read(path.c_str(), &stamp);
  if (handle < 0) return false;
  walk_options options;
  options.raw = raw;
  options.entries = entries;
  options.write_layout = write_layout;
  log_walk walk;
  if (!start_walk(walk, handle, stamp.size, options)) {
    (void)io->close(handle);
    return false;
  }
  walk_log(walk, [&](const log_line& line) {
    for (size_t i = 0; i < line.piece_count; ++i) on_piece(line, line.pieces[i]);
    return true;
  });
  const bool failed = text_input_failed(walk.input);
  close_text_input(walk.input);
  return !failed;
}

// The same for the data pieces alone, with their keys and bands.
template <typename F>
inline bool walk_data_pieces(const std::string& path, const column_layout* write_layout, bool raw, F&& on_piece) {
  return walk_pieces(path, write_layout, raw, true, [&](const log_line& line, const line_piece& piece) {
    if (!piece.mode_line) on_piece(line, piece);
  });
}
