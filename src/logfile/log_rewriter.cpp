#include "logfile/log_rewriter.h"

#include "base/errors.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/column_spec.h"
#include "logfile/log_entry.h"
#include "logfile/text_file.h"

int letter_position(std::string_view piece) {
  const int pos = resolve_column(piece, settings.write_spec, settings.layout);
  const bool has_line_feed = !piece.empty() && piece.back() == '\n';
  const size_t text = piece.size() - (has_line_feed ? 1 : 0);
  return (pos >= 0 && static_cast<size_t>(pos) < text) ? pos : -1;
}

void rewrite_log(const char* source, const char* target) {
  uint32_t mode_bits = 0;
  const int in = io->open_read(source, &mode_bits);
  if (in < 0) fail(code::disk_io);
  open_text_input(in);
  const int out = io->create(target, mode_bits);
  if (out < 0) fail(code::disk_io);
  open_text_output(out);

  entry_cursor cursor;
  std::string_view line;
  while (read_piece(line)) {
    if (line[0] == 'm') {
      write_piece(line, -1, ' ');
      continue;
    }
    if (at_end(cursor)) fail(code::file_node_inconsistency);
    write_piece(line, letter_position(line), next_entry_letter(cursor));
  }
  const bool failed = text_input_failed();
  close_text_input();
  if (failed) fail(code::disk_io);
  close_text_output();
}
