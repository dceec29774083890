#include "logfile/new_log.h"

#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "logfile/log_entry.h"
#include "logfile/run_lock.h"
#include "logfile/text_file.h"

namespace {

// One record per data line, in file order, most of them one byte. A record's
// place is the line's write position, or its start when it has none; the record
// holds the distance from the last record's place. The common line, whose write
// position holds a blank and lies fewer than short_record bytes after the last,
// is that one byte. Any other is the byte short_record plus 1 when the line has a
// write position and 2 when the byte there is not a blank, then the distance in
// seven-bit groups (the high bit says that another group follows), then that
// byte when it is not a blank.
constexpr uint8_t short_record = 248;

struct position_records {
  uint8_t* bytes = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  uint64_t last_place = 0;
  uint64_t count = 0;
  uint64_t held_end = 0;  // the records up to the last whose write position holds other than a blank
};

struct new_log_state {
  bool active = false;
  bool started = false;   // the first piece has decided how the file is made
  bool copying = false;   // the pieces so far are left to the system's copy
  bool converting = false;  // the pieces from offset on are left to the converter
  bool copy_running = false;
  int handle = -1;
  int log_handle = -1;
  const text_input* input = nullptr;  // the reader's, which the copy follows
  uint64_t offset = 0;     // the text-mode length of the pieces so far
  uint64_t copy_end = 0;   // how far the copy may go: what the reader had read when it was last told
  uint64_t follow_at = 0;  // the copy is told again once the reader has passed this
  uint64_t size = 0;       // the file's length once the text has ended
  position_records records;
};

new_log_state state;
// The pieces written out, where neither the copy nor the converter makes them;
// its file is state.handle.
text_output output;

// Grows the records by big steps, so that a log of millions of lines moves
// them a few times only.
void grow_records() {
  position_records& r = state.records;
  const size_t capacity = r.capacity == 0 ? size_t{1} << 20 : r.capacity * 2;
  auto* grown = static_cast<uint8_t*>(std::realloc(r.bytes, capacity));
  if (grown == nullptr) fail(code::malloc_failed);
  r.bytes = grown;
  r.capacity = capacity;
}

// The records' end while records are added, kept in locals from one record to the
// next and written back once: a byte stored may be any other byte, so what stays
// in memory would be read again after each. The count is not raised at every
// record: the record of the batch's i-th piece is number count_base + i, and a
// piece that makes none (a mode line) lowers count_base instead.
struct record_cursor {
  uint8_t* at;
  uint64_t last_place;
  uint64_t count_base;
  uint64_t held_end;
};

// The most bytes a record takes: the head, a distance of 64 bits in seven-bit
// groups, the byte held.
constexpr size_t longest_record = 1 + 10 + 1;

// Room for n more records.
void make_room_for_records(size_t n) {
  const position_records& r = state.records;
  while (r.capacity - r.length < n * longest_record) grow_records();
}

// Every record but the one byte of the common line, at at; returns its end.
[[gnu::noinline]] uint8_t* put_long_record(uint8_t* at, uint64_t distance, bool has_position, bool blank,
                                           char byte) {
  *at++ = static_cast<uint8_t>(short_record + (has_position ? 1 : 0) + (blank ? 0 : 2));
  while (distance >= 0x80) {
    *at++ = static_cast<uint8_t>(distance | 0x80);
    distance >>= 7;
  }
  *at++ = static_cast<uint8_t>(distance);
  if (!blank) *at++ = static_cast<uint8_t>(byte);
  return at;
}

// The next record; number gives its number where it is needed. The common line's
// record, a blank held a short distance on, is tested first and is one byte
// stored; every other is out of the way, out of line.
template <typename number_fn>
[[gnu::always_inline]] inline void put_record(record_cursor& c, number_fn number, uint64_t place, bool has_position,
                                              char byte) {
  const uint64_t distance = place - c.last_place;
  c.last_place = place;
  if (has_position && byte == ' ' && distance < short_record) [[likely]] {
    *c.at++ = static_cast<uint8_t>(distance);
    return;
  }
  const bool blank = !has_position || byte == ' ';
  if (!blank) c.held_end = number() + 1;
  c.at = put_long_record(c.at, distance, has_position, blank, byte);
}

// The records of the n pieces, the first at offset in the new log; returns the
// offset after them.
uint64_t note_places(uint64_t offset, const piece_place* places, size_t n) {
  make_room_for_records(n);
  position_records& r = state.records;
  record_cursor c{r.bytes + r.length, r.last_place, r.count, r.held_end};
  // The loop counts by the place alone; a record's number is worked out from it
  // only where it is needed.
  for (const piece_place* at = places; at != places + n; ++at) {
    const piece_place p = *at;
    const auto number = [&] { return c.count_base + static_cast<uint64_t>(at - places); };
    if (p.write_pos >= 0) [[likely]]
      put_record(c, number, offset + static_cast<uint64_t>(p.write_pos), true, p.held);
    else if (p.write_pos != no_data_line)
      put_record(c, number, offset, false, ' ');
    else
      --c.count_base;
    offset += p.length;
  }
  r.length = static_cast<size_t>(c.at - r.bytes);
  r.last_place = c.last_place;
  r.count = c.count_base + n;
  r.held_end = c.held_end;
  return offset;
}

// Waits for the copy running in the background; ends the run with code 10 when
// it failed.
void wait_for_copy() {
  if (!state.copy_running) return;
  state.copy_running = false;
  if (io->wait_copy() != copy_result::done) fail(code::disk_io);
}

// The copy, or the converter, goes on a piece (copy_step) at a time, each once
// the reader has passed its end; it is told how far the reader has read only
// then, not at every line, which would cost the reader a call and the copy's
// thread a wake-up for each. Its calls are the same either way.
void note_copy_end(uint64_t end) {
  state.copy_end = end;
  state.follow_at = (end / copy_step + 1) * copy_step;
}

// The converter makes the new log from the log's bytes at offset on, which the
// pieces so far have taken exactly, at the same offset of the new log: every
// piece before was the file's own bytes (or there was none). It follows the
// reader as the copy does, and leaves the main thread only the parse. False
// where it cannot run; the pieces are then written out.
bool start_converter(uint64_t offset) {
  note_copy_end(text_input_end(*state.input));
  const copy_result r =
      io->start_convert(state.log_handle, state.handle, offset, offset, state.copy_end, convert_to_text_mode);
  if (r != copy_result::done) return false;
  state.converting = true;
  state.copy_running = true;
  return true;
}

// The first piece decides: a log whose first chunk is its own bytes in text mode
// is left to the system's copy, any other to the converter, so that a log of LF
// line ends never pays for a copy it cannot use. Either goes only as far as the
// reader has read, never past a Ctrl-Z that ends the text. Where the system
// cannot copy, or the copy's thread cannot start, the pieces are written out from
// the start, over whatever the copy's first piece put there.
void start(bool as_raw) {
  state.started = true;
  if (as_raw && text_ahead_as_raw(*state.input)) {
    note_copy_end(text_input_end(*state.input));
    const copy_result r = io->start_copy(state.log_handle, state.handle, 0, state.copy_end);
    if (r == copy_result::failed) fail(code::disk_io);
    if (r == copy_result::done) {
      state.copying = true;
      state.copy_running = true;
      return;
    }
    if (!io->truncate(state.handle, 0)) fail(code::disk_io);
  }
  if (start_converter(0)) return;
  open_text_output_at(output, state.handle, 0);
}

// The reader has passed the piece the copy stands at: the copy follows it.
void let_copy_follow() {
  const uint64_t end = text_input_end(*state.input);
  if (end <= state.copy_end) return;
  note_copy_end(end);
  io->extend_copy(end);
}

// From a piece that is not its own bytes on, the converter goes on from that
// piece's start, or the pieces are written out: the copy ends first, and what it
// put past that piece's start goes.
void stop_copying() {
  io->finish_copy(state.offset, false);
  wait_for_copy();
  if (!io->truncate(state.handle, state.offset)) fail(code::disk_io);
  state.copying = false;
  if (start_converter(state.offset)) return;
  open_text_output_at(output, state.handle, state.offset);
}

void release_records() {
  std::free(state.records.bytes);
  state.records = position_records{};
}

}  // namespace

bool begin_new_log(const char* path, int log_handle, const file_stamp& like, const text_input& input) {
  drop_new_log();
  const int handle = io->create_unnamed(path, like);
  if (handle == no_unnamed_files) return false;
  // Any other failure (no space, no inode, no handle, no permission) would meet
  // the way without unnamed files too, after a name had changed: it ends the run
  // here, before any has.
  if (handle < 0) fail(code::disk_io);
  // The new log is locked as the log as read is, before it can have a name: a
  // second run that opens it under the log's name once it has one stops there.
  (void)take_run_lock(handle);
  state.active = true;
  state.handle = handle;
  state.log_handle = log_handle;
  state.input = &input;
  return true;
}

bool making_new_log() { return state.active; }

void new_log_piece(std::string_view piece, bool as_raw, bool data_line, int write_pos) {
  if (!state.started) start(as_raw);
  else if (state.copying && !as_raw) stop_copying();
  const piece_place place = place_of(piece, data_line, write_pos);
  if (state.copying || state.converting) {
    new_log_places(&place, 1);
    return;
  }
  const uint64_t piece_start = text_output_offset(output);
  write_piece(output, piece, -1, ' ');
  state.offset = text_output_offset(output);
  (void)note_places(piece_start, &place, 1);
}

place_taking new_log_takes_places() {
  return place_taking{state.copying || state.converting, state.converting};
}

void new_log_places(const piece_place* places, size_t n) {
  state.offset = note_places(state.offset, places, n);  // their own bytes: the CR text mode dropped is back
  if (state.copying) {
    if (state.offset >= state.follow_at) let_copy_follow();
  } else if (text_input_end(*state.input) >= state.follow_at) {
    let_copy_follow();
  }
}

void end_new_log_text() {
  if (state.copying) {
    // The text's end, a Ctrl-Z's place included, is where the copy stops. Its
    // thread then syncs the copied data while the letters are allocated; the
    // copy is waited for before the first letter is written.
    io->finish_copy(state.offset, true);
    state.size = state.offset;
  } else if (state.converting) {
    // The converter stops at the text's end in the log, and syncs.
    io->finish_copy(text_input_end(*state.input), true);
    state.size = state.offset;
  } else if (state.started) {
    state.size = end_text_output(output);
  }
}

int finish_new_log() {
  wait_for_copy();
  // The copy may have gone on past the last piece, over CRs that make no piece of
  // their own (a lone CR before a Ctrl-Z or the end of the file): they go.
  if (state.copying && state.copy_end > state.size && !io->truncate(state.handle, state.size)) fail(code::disk_io);
  const position_records& r = state.records;
  // Past the last lettered entry of every band and the last write position that
  // holds other than a blank, every letter is a blank over a blank: the walk ends
  // there. Lettered entries are few (26 a group) and mostly early in the file, so
  // this spares the walk over most lines; the allocation noted the last one of
  // each band as it gave the letters, and the held bytes were noted as the log
  // was read, so nothing here looks at the lines past the walk.
  uint32_t lettered_end_of[band_total];
  int bands_left = 0;
  for (uint8_t b = 0; b < band_total; ++b) {
    lettered_end_of[b] = lettered_end(b);
    if (lettered_end_of[b] > 0) ++bands_left;
  }
  size_t at = 0;
  uint64_t place = 0;
  entry_cursor cursor;
  while (!at_end(cursor) && at < r.length && (bands_left > 0 || cursor.line < r.held_end)) {
    const entry_ref e = next_entry(cursor);
    const char letter = entry_letter(e);
    if (e.index + 1 == lettered_end_of[e.band]) --bands_left;
    const uint8_t head = r.bytes[at++];
    bool has_position = true;
    char held = ' ';
    if (head < short_record) {
      place += head;
    } else {
      has_position = ((head - short_record) & 1) != 0;
      uint64_t distance = 0;
      for (int shift = 0;; shift += 7) {
        const uint8_t b = r.bytes[at++];
        distance |= static_cast<uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) break;
      }
      place += distance;
      if (((head - short_record) & 2) != 0) held = static_cast<char>(r.bytes[at++]);
    }
    if (has_position && letter != held && !io->write_at(state.handle, &letter, 1, place))
      fail(code::disk_io);
  }
  if (!io->sync(state.handle)) fail(code::disk_io);
  file_stamp now;
  if (!io->stamp(state.handle, &now)) fail(code::disk_io);
  if (now.size != state.size) fail(code::file_node_inconsistency);
  const int handle = state.handle;
  state.handle = -1;
  drop_new_log();
  return handle;
}

void drop_new_log() {
  // A copy that was not told where to stop stops where it stands.
  if (state.copy_running) (void)io->wait_copy();
  if (state.handle >= 0) (void)give_up_run_lock(state.handle);
  release_records();
  forget_text_output(output);
  state = new_log_state{};
}
