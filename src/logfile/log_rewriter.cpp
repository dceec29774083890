#include "logfile/log_rewriter.h"

#include "base/errors.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/log_entry.h"
#include "logfile/log_walk.h"
#include "logfile/new_log.h"
#include "logfile/text_file.h"

namespace {

log_walk source_walk;

// The new log while the rewrite writes it under the target name; -1 before it is
// created and once it is handed back or closed.
int rewriting = -1;

}  // namespace

int rewrite_log(const char* source, const char* target, const file_stamp& like, const column_layout* write_layout) {
  rewriting = -1;
  file_stamp source_stamp;
  const int in = io->open_read(source, &source_stamp);
  if (in < 0) fail(code::disk_io);
  walk_options options;
  options.entries = false;
  options.write_layout = write_layout;
  if (!start_walk(source_walk, in, source_stamp.size, options)) fail(code::disk_io);
  const int out = io->create(target, like);
  // The run has just freed the name: a file there now is another program's, and
  // stays. Both files are kept.
  if (out < 0) fail(name_taken(target) ? code::file_node_inconsistency : code::disk_io);
  rewriting = out;
  lock_new_log(out);
  open_text_output(out);

  entry_cursor cursor;
  walk_log(source_walk, [&](const log_line& line) {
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
  rewriting = -1;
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

bool clear_unfinished_rewrite(const char* target) {
  if (rewriting < 0) return !name_taken(target);
  file_stamp ours, named;
  if (!io->stamp(rewriting, &ours) || io->look(target, &named) != name_kind::regular) return false;
  // Only the rewrite's own file, holding no byte but those it wrote: a line that
  // another program appended to it would go with it.
  if (ours.device != named.device || ours.file_id != named.file_id || named.size != text_output_written())
    return false;
  return io->remove(target);
}
