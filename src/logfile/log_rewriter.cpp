#include "logfile/log_rewriter.h"

#include <algorithm>
#include <cstring>

#include "base/content_hash.h"
#include "base/errors.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/log_entry.h"
#include "logfile/log_walk.h"
#include "logfile/new_log.h"
#include "logfile/run_lock.h"
#include "logfile/text_file.h"

namespace {

log_walk source_walk;
text_output target_output;

// The new log while the rewrite writes it under the target name; -1 before it is
// created and once it is handed back or closed.
int rewriting = -1;

// What reached the new log, as the writes were told.
content_hash written_hash;

// Whether the file system moved the new log's time with the rewrite's writes.
bool time_moved = false;

// Whether the file under path holds bytes of another program: anything but the
// rewrite's own bytes from its start, as they reached it (written_hash), then the
// bytes of a failed write (ours) that the file system kept all the same, and the
// zeros it may put after them, where it counts a size rounded up to its next
// block. A line appended before the rewrite's first write, or between two of its
// writes, stands before some of the rewrite's bytes, whatever those are (zeros
// too): the file's start is then not the rewrite's own. True when the file
// cannot be read: the run cannot tell, and keeps the file. A file no longer than
// the rewrite's own bytes holds none of another program's.
bool another_programs_bytes(const char* path, std::string_view ours = {}) {
  file_stamp stamp;
  const int handle = io->open_read(path, &stamp);
  if (handle < 0) return true;
  const uint64_t own = written_hash.length;
  bool other = false;
  if (stamp.size > own) {
    content_hash start;
    char buffer[1 << 14];
    for (uint64_t at = 0; !other;) {
      const int64_t n = io->read(handle, buffer, sizeof buffer);
      if (n <= 0) {
        other = n < 0 || start.length != own || hash_value(start) != hash_value(written_hash);
        break;
      }
      const size_t count = static_cast<size_t>(n);
      const size_t front = at >= own ? 0 : static_cast<size_t>(std::min<uint64_t>(count, own - at));
      hash_bytes(start, buffer, front);
      for (size_t i = front; i < count && !other; ++i) {
        const uint64_t past = at + i - own;
        other = buffer[i] != 0 && (past >= ours.size() || buffer[i] != ours[past]);
      }
      at += count;
    }
  }
  (void)io->close(handle);
  return other;
}

}  // namespace

bool print_text(const char* path, file_stamp* stamp, text_print* print) {
  const int handle = io->open_read(path, stamp);
  if (handle < 0) return false;
  content_hash hash;
  char buffer[1 << 16];
  bool failed = false;
  for (;;) {
    const int64_t n = io->read(handle, buffer, sizeof buffer);
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    // The text, and the Ctrl-Z that ends it.
    bool ended = false;
    const size_t text = text_before_ctrl_z(buffer, static_cast<size_t>(n), &ended) + (ended ? 1 : 0);
    hash_bytes(hash, buffer, text);
    if (ended) break;
  }
  (void)io->close(handle);
  if (failed) return false;
  print->length = hash.length;
  print->hash = hash_value(hash);
  return true;
}

bool rewrite_moved_time() { return time_moved; }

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
  // The output and its count start afresh before the file is the rewrite's:
  // what of it a failure may delete is told by them, never by an earlier run's.
  open_text_output(target_output, out);
  written_hash = content_hash{};
  hash_text_output(target_output, &written_hash);
  rewriting = out;
  // Locked as the log as read is (logfile/run_lock.h).
  (void)take_run_lock(out);
  file_stamp created;
  if (!io->stamp(out, &created)) fail(code::disk_io);

  entry_cursor cursor;
  walk_log(source_walk, [&](const log_line& line) {
    for (size_t i = 0; i < line.piece_count; ++i) {
      const line_piece& p = line.pieces[i];
      if (p.mode_line) {
        write_piece(target_output, p.text, -1, ' ');
        continue;
      }
      if (at_end(cursor)) fail(code::file_node_inconsistency);
      write_piece(target_output, p.text, p.write_pos, next_entry_letter(cursor));
    }
    return true;
  });
  const bool failed = text_input_failed(source_walk.input);
  close_text_input(source_walk.input);
  if (failed) fail(code::disk_io);
  uint64_t written = 0;
  const int handle = finish_text_output(target_output, &written);
  file_stamp now;
  if (!io->stamp(handle, &now)) fail(code::disk_io);
  time_moved = written == 0 || !same_modification_time(created.modified_ns, now.modified_ns);
  // The new log read back as the file system now gives it, from a handle of its
  // own: every write and the sync may have succeeded, and the file hold less, or
  // other bytes, all the same (a full FAT disk). Then the log as read goes back.
  file_stamp named;
  text_print held;
  const bool ours = print_text(target, &named, &held) && same_file(named, now);
  // Every write went to the end of the file, so a line that another program
  // appended meanwhile is still there, among or after the rewrite's bytes: both
  // files stay. Zeros after them are the file system's.
  if (ours && (named.size > written || held.length > written) && another_programs_bytes(target)) {
    rewriting = -1;
    (void)give_up_run_lock(handle);
    fail(code::file_node_inconsistency);
  }
  if (!ours || named.size != written || held.length != written || held.hash != hash_value(written_hash))
    fail(code::disk_io);
  rewriting = -1;
  return handle;
}

bool clear_unfinished_rewrite(const char* target) {
  if (rewriting < 0) return !name_taken(target);
  file_stamp ours, named;
  if (!io->stamp(rewriting, &ours) || io->look(target, &named) != name_kind::regular) return false;
  // Only the rewrite's own file, holding no byte but those it wrote, whatever the
  // file system made of them (the start of a failed write, zeros after it): a
  // line that another program appended to it would go with it.
  if (!same_file(ours, named)) return false;
  if (named.size <= text_output_written(target_output)) return io->remove(target);
  if (another_programs_bytes(target, text_output_refused(target_output))) return false;
  // The bytes were read from the file under the name then: one more look right
  // before the delete, so that a file saved under the name or a line appended
  // while they were read stays.
  file_stamp last;
  if (io->look(target, &last) != name_kind::regular || !same_file(last, named) || last.size != named.size) return false;
  return io->remove(target);
}

void drop_rewrite() {
  drop_text_input(source_walk.input);
  drop_text_output(target_output);
}
