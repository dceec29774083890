/*
 * Tells apart what a stopped run can leave behind and puts the finding into one English sentence
 * with shell commands. look_at_leftover sorts out the temporary name first, then the backup and
 * the log's name, and goes on to compare bytes only where the temporary file reads as a log:
 * byte_comparer sets the log's file against the temporary file's own bytes, then against the new
 * log that give_new_log makes in memory piece by piece. That second comparison fills the shared
 * allocation tables anew. leftover_words then picks its sentence from the leftover_state.
 */
#include "run/leftover.h"

#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/platform_terms.h"
#include "base/settings.h"
#include "logfile/log_entry.h"
#include "logfile/log_walk.h"
#include "logfile/text_file.h"
#include "run/preview.h"
#include "run/run.h"

namespace {

// A file's bytes, read through the io seam a piece at a time, set against bytes
// given in order.
struct byte_comparer {
  int handle = -1;
  std::vector<char> buffer = std::vector<char>(1 << 16);
  // The bytes from at up to end are read but not yet compared; at == end means the buffer is used
  // up.
  size_t at = 0;
  size_t end = 0;
  bool file_ended = false;
  bool failed = false;
  bool differs = false;    // a byte of the file differs from the one given at its place
  bool file_short = false;  // the file ended before the bytes given
  uint64_t given = 0;

  // Overwrites the buffer from its start, so take calls it only once at has reached end. A failed
  // read sets file_ended as well as failed, so no later call reads again.
  bool refill() {
    if (file_ended || failed) return false;
    const int64_t n = io->read(handle, buffer.data(), buffer.size());
    if (n < 0) failed = true;
    if (n <= 0) {
      file_ended = true;
      return false;
    }
    at = 0;
    end = static_cast<size_t>(n);
    return true;
  }

  void take(std::string_view bytes) {
    // Counted before the loop, and so also after a difference or a short file: given ends as the
    // full length offered, which look_at_leftover passes on as new_size.
    given += bytes.size();
    while (!bytes.empty() && !differs && !file_short) {
      if (at == end && !refill()) {
        file_short = true;
        return;
      }
      // Bytes given and buffer fills need not line up: with 10 bytes left in the buffer and 25
      // given, 10 are compared now and the next pass refills for the other 15.
      const size_t n = std::min(bytes.size(), end - at);
      if (std::string_view(buffer.data() + at, n) != bytes.substr(0, n)) differs = true;
      at += n;
      bytes.remove_prefix(n);
    }
  }

  // After the last bytes given: whether the file has more.
  bool file_has_more() { return !differs && !file_short && (at < end || refill()); }
};

// How the file at path compares with the bytes a source gives: the same, their
// start, or neither; or it cannot be read.
enum class comparison : uint8_t { same, start, neither, unreadable };

// give is called once, after the file has opened; if the opening fails it is not called and *given
// stays as it was. With 100 bytes given, a file of just the first 60 is start, and one of all 100
// and another byte is neither.
template <typename F>
comparison compare_file(const std::string& path, F&& give, uint64_t* given = nullptr) {
  file_stamp stamp;
  byte_comparer c;
  c.handle = io->open_read(path.c_str(), &stamp);
  if (c.handle < 0) return comparison::unreadable;
  give(c);
  // Comes before the close because it may read once more. That read can fail too, so failed is
  // tested after it, and ahead of file_short, which a failed read also sets.
  const bool more = c.file_has_more();
  (void)io->close(c.handle);
  if (given != nullptr) *given = c.given;
  if (c.failed) return comparison::unreadable;
  if (c.differs || more) return comparison::neither;
  return c.file_short ? comparison::start : comparison::same;
}

// The new log a run over the log at path writes, as it writes it, given to the
// comparer; its letters allocated first. False where the reading failed.
bool give_new_log(const std::string& path, byte_comparer& to) {
  // The file is gone through twice: here to read its entries and allocate their letters, then in
  // the walk below, which takes the letters in entry order.
  const column_layout* write_layout = allocate_as_the_run(path);
  entry_cursor cursor;
  std::string written;
  return walk_pieces(path, write_layout, false, false, [&](const log_line&, const line_piece& piece) {
    // A mode line must not take a letter: the cursor would move on and each later data line would
    // get its neighbour's.
    const char letter = piece.mode_line || at_end(cursor) ? ' ' : next_entry_letter(cursor);
    written.clear();
    append_written(written, piece.text, piece.mode_line ? -1 : piece.write_pos, letter);
    to.take(written);
  });
}

std::string shown(const std::string& path) { return shell_word(path); }

// The log's name with "-SAVED" before its extension, for a file to keep aside.
std::string saved_name(const log_place& place) {
  // LOG.TXT becomes LOG-SAVED.TXT and A.B.TXT becomes A.B-SAVED.TXT; a name without a dot gets
  // -SAVED at its end.
  const size_t dot = place.name.rfind('.');
  const std::string stem = dot == std::string::npos ? place.name : place.name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : place.name.substr(dot);
  return join_path(place, stem + "-SAVED" + extension);
}

}  // namespace

leftover_state look_at_leftover(const log_place& place) {
  leftover_state s;
  const std::string log = log_path(place);
  const std::string temporary = join_path(place, temporary_name);
  file_stamp stamp;
  switch (io->look(temporary.c_str(), &stamp)) {
    case name_kind::nothing: return s;
    case name_kind::other:
    case name_kind::unknown: s.temporary = temporary_holds::not_regular; break;
    case name_kind::regular:
      // The size is tested first, so an empty file is never tried as a log.
      s.temporary = stamp.size == 0 ? temporary_holds::empty
                    : reads_to_its_end(temporary) ? temporary_holds::log
                                              : temporary_holds::not_a_log;
      break;
  }
  file_stamp backup_stamp;
  s.backup = look_at_backup(join_path(place, backup_name(place.name)), &backup_stamp);
  s.backup_size = backup_stamp.size;
  file_stamp log_stamp;
  if (io->look(log.c_str(), &log_stamp) == name_kind::nothing) return s;
  // other_file stands until a comparison shows something better, so a file that cannot be opened
  // or read ends as other_file too.
  s.log = log_name_holds::other_file;
  s.log_size = log_stamp.size;
  if (s.temporary != temporary_holds::log) return s;
  // Its own bytes first: a copy of the log as read is no new log.
  byte_comparer temporary_bytes;
  temporary_bytes.handle = io->open_read(temporary.c_str(), &stamp);
  if (temporary_bytes.handle < 0) return s;
  // temporary_bytes serves only as a reader here: each refill starts again at the front of the
  // buffer, so everything up to end is new and is handed on.
  const comparison as_read = compare_file(log, [&](byte_comparer& c) {
    while (temporary_bytes.refill()) c.take(std::string_view(temporary_bytes.buffer.data(), temporary_bytes.end));
  });
  (void)io->close(temporary_bytes.handle);
  // A failed read ends the loop above just as the end of the file does, so same would then hold
  // only for the bytes before the failure.
  if (as_read == comparison::same && !temporary_bytes.failed) {
    s.log = log_name_holds::log_as_read;
    return s;
  }
  bool given = false;
  const comparison new_log =
      compare_file(log, [&](byte_comparer& c) { given = give_new_log(temporary, c); }, &s.new_size);
  // A new log given in part, or not at all, proves nothing about the file under the log's name.
  if (!given) return s;
  if (new_log == comparison::same) s.log = log_name_holds::whole_new_log;
  if (new_log == comparison::start) s.log = log_name_holds::partial_new_log;
  return s;
}

std::string leftover_words(const log_place& place, const leftover_state& s) {
  const std::string log = log_path(place);
  const std::string temporary = join_path(place, temporary_name);
  const std::string backup = join_path(place, backup_name(place.name));
  const std::string put_back = move_command(temporary, log);
  std::string t = shown(temporary);
  switch (s.temporary) {
    case temporary_holds::nothing: return {};
    case temporary_holds::log: t += " holds the log as a run read it"; break;
    case temporary_holds::empty:
      t += " is empty, left as a run took the name on a file system without renames that never replace";
      break;
    case temporary_holds::not_a_log: t += " is no log a run reads to its end: not a run's"; break;
    case temporary_holds::not_regular: t += " is not a regular file: not a run's"; break;
  }
  if (s.log == log_name_holds::nothing) {
    if (s.temporary == temporary_holds::log)
      return t + ", and nothing stands under " + shown(log) + "; to put the log back: " + put_back;
    return t + ", and nothing stands under " + shown(log) + "; look at it before you put it back as the log (" +
           put_back + ")";
  }
  const std::string keep_aside = move_command(log, saved_name(place));
  // Without a temporary log no bytes were compared, and other_file is then only the starting
  // value; these cases return before the switch below can word it as a finding.
  if (s.temporary != temporary_holds::log) {
    if (s.temporary == temporary_holds::empty)
      return t + "; " + shown(log) + " is the log, whole: delete the empty file (" + remove_command(temporary) + ")";
    return t + "; " + shown(log) + " is left as it is; move the other file away for a run to go on (" +
           move_command(temporary, join_path(place, "LETSEL-SAVED")) + ")";
  }
  switch (s.log) {
    case log_name_holds::nothing: break;
    case log_name_holds::log_as_read:
      return t + ", and " + shown(log) + " holds the same bytes: delete the copy (" + remove_command(temporary) + ")";
    // Here and below the delete or the move aside goes before the move to the same name, since
    // that move refuses a taken name.
    case log_name_holds::partial_new_log:
      return t + ", and " + shown(log) + " holds the start of the new log a run makes from it (" +
             plural(s.log_size, "byte", "bytes") + " of " + plural(s.new_size, "byte", "bytes") +
             "): the run stopped while it wrote it; to put the log back: " + remove_command(log) + ", then " + put_back;
    case log_name_holds::whole_new_log: {
      const std::string back = "; or, to put the log back as read: " + remove_command(log) + ", then " + put_back;
      const std::string head = t + ", and " + shown(log) + " holds the whole new log a run makes from it: the run "
                                                          "stopped at its last step; to finish it: ";
      // What is left of the run is to make the copy the backup. Only a regular backup with bytes
      // in it stays, and then the copy is deleted instead.
      switch (s.backup) {
        case backup_state::none: return head + move_command(temporary, backup) + back;
        case backup_state::regular:
          if (s.backup_size == 0)
            return head + "the backup " + shown(backup) + " is empty, left as a run took the name: " +
                   remove_command(backup) + ", then " + move_command(temporary, backup) + back;
          return head + "the backup " + shown(backup) + " is kept, so the copy goes: " + remove_command(temporary) +
                 back;
        case backup_state::other:
          return head + shown(backup) + " is not a regular file: move it away, then " +
                 move_command(temporary, backup) + back;
      }
      break;
    }
    case log_name_holds::other_file:
      return t + ", and " + shown(log) + " holds neither it nor the new log a run makes from it: another "
                                          "program's file, or the log edited since; keep it aside (" +
             keep_aside + "), put the log back (" + put_back + ") and take what the other file adds by hand";
  }
  return t;
}
