/*
 * Copies a log piece by piece through the shared text input and output, pairing data pieces with
 * entries in file order. The entries and the final layout must be in place before it runs.
 */
#include "logfile/log_rewriter.h"

#include "base/errors.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/column_spec.h"
#include "logfile/log_entry.h"
#include "logfile/log_reader.h"
#include "logfile/text_file.h"

int letter_position(std::string_view piece) {
  const int pos = resolve_column(piece, settings.write_spec, settings.layout);
  // A letter must not replace the line feed: in a 3-byte piece ending in one, position 2 gives -1.
  const bool has_line_feed = !piece.empty() && piece.back() == '\n';
  const size_t text = piece.size() - (has_line_feed ? 1 : 0);
  return (pos >= 0 && static_cast<size_t>(pos) < text) ? pos : -1;
}

int rewrite_log(const char* source, const char* target, const file_stamp& like) {
  file_stamp source_stamp;
  const int in = io->open_read(source, &source_stamp);
  if (in < 0) fail(code::disk_io);
  open_text_input(in, source_stamp.size);
  const int out = io->create(target, like);
  if (out < 0) fail(code::disk_io);
  open_text_output(out);

  entry_cursor cursor;
  std::string_view line;
  while (read_piece(line)) {
    if (is_mode_line(line)) {
      write_piece(line, -1, ' ');
      continue;
    }
    if (at_end(cursor)) fail(code::file_node_inconsistency);
    // An entry is used up even when the position is -1, so later pieces still meet their own
    // entries.
    write_piece(line, letter_position(line), next_entry_letter(cursor));
  }
  // The loop also ends on a failed read, which must not pass for the end of the text.
  const bool failed = text_input_failed();
  close_text_input();
  if (failed) fail(code::disk_io);
  uint64_t written = 0;
  const int handle = finish_text_output(&written);
  // Every write went to the end of the file, so a line that another program
  // appended meanwhile is still there, and shows in the size.
  file_stamp now;
  if (!io->stamp(handle, &now)) {
    (void)io->close(handle);
    fail(code::disk_io);
  }
  if (now.size != written) {
    (void)io->close(handle);
    fail(code::file_node_inconsistency);
  }
  return handle;
}
