#include "logfile/log_rewriter.h"

#include "base/errors.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/log_entry.h"
#include "logfile/log_walk.h"
#include "logfile/text_file.h"

namespace {

log_walk rewriting;

}  // namespace

int rewrite_log(const char* source, const char* target, const file_stamp& like) {
  file_stamp source_stamp;
  const int in = io->open_read(source, &source_stamp);
  if (in < 0) fail(code::disk_io);
  walk_options options;
  options.entries = false;
  options.write_layout = &settings.layout;
  if (!start_walk(rewriting, in, source_stamp.size, options)) fail(code::disk_io);
  const int out = io->create(target, like);
  if (out < 0) fail(code::disk_io);
  open_text_output(out);

  entry_cursor cursor;
  walk_log(rewriting, [&](const log_line& line) {
    for (size_t i = 0; i < line.piece_count; ++i) {
      const line_piece& p = line.pieces[i];
      if (p.mode_line) {
        write_piece(p.text, -1, ' ');
        continue;
      }
      if (at_end(cursor)) fail(code::file_node_inconsistency);
      write_piece(p.text, p.write_pos, next_entry_letter(cursor));
    }
    return true;
  });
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
