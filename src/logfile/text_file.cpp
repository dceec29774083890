#include "logfile/text_file.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/content_hash.h"
#include "base/errors.h"
#include "base/file_io.h"
#include "logfile/line_scan.h"

namespace {

// The most bytes one scan looks at (line_scan.h).
constexpr size_t scan_bytes_most = scan_blocks_most * scan_block;

// The output the process exit writes out (open_text_output); no other output
// is asked of it, so one pointer is all it needs.
text_output* flushed_at_exit = nullptr;

// Room for at least needed runs in a list of them.
void make_room(cr_run*& runs, size_t& capacity, size_t needed) {
  if (needed <= capacity) return;
  const size_t grown = capacity == 0 ? 64 : capacity * 2;
  const size_t room = grown < needed ? needed : grown;
  auto* moved = static_cast<cr_run*>(std::realloc(runs, room * sizeof(cr_run)));
  if (moved == nullptr) fail(code::malloc_failed);
  runs = moved;
  capacity = room;
}

// CRs that stand together are one run, so that a file of nothing but CRs costs
// one.
void note_cr(text_input& input, size_t place) {
  if (!input.keep_crs) return;
  if (input.cr_end > input.cr_first && input.crs[input.cr_end - 1].place == place) {
    ++input.crs[input.cr_end - 1].count;
    return;
  }
  make_room(input.crs, input.cr_capacity, input.cr_end + 1);
  input.crs[input.cr_end++] = cr_run{static_cast<uint32_t>(place), 1};
}

void release_places(text_input& input) {
  std::free(input.crs);
  std::free(input.piece_crs);
  input.crs = input.piece_crs = nullptr;
  input.cr_first = input.cr_end = input.cr_capacity = 0;
  input.piece_cr_capacity = 0;
}

// Drops CR bytes, in place, from the length bytes of text at the buffer's place
// at, noting the place of each; returns the new length.
size_t drop_carriage_returns(text_input& input, size_t at, size_t length) {
  char* const text = input.buffer.get() + at;
  char* cr = find_mark(text, length, '\r');
  if (cr == nullptr) return length;
  char* out = cr;
  const char* in = cr + 1;
  const char* const stop = text + length;
  note_cr(input, at + static_cast<size_t>(out - text));
  while (in < stop) {
    const char* next = find_mark(in, static_cast<size_t>(stop - in), '\r');
    const size_t run = static_cast<size_t>((next != nullptr ? next : stop) - in);
    std::memmove(out, in, run);
    out += run;
    in += run + 1;
    if (next != nullptr) note_cr(input, at + static_cast<size_t>(out - text));
  }
  return static_cast<size_t>(out - text);
}

// A Ctrl-Z ends the text: nothing from it on is read. Of got bytes just read to
// at, those before it.
size_t cut_at_ctrl_z(text_input& input, const char* at, size_t got) {
  bool ended = false;
  const size_t text = text_before_ctrl_z(at, got, &ended);
  if (!ended) return got;
  input.source_done = true;
  input.ended_at_ctrl_z = true;
  return text;
}

// Moves what is left to the front and reads chunks behind it until a piece's
// worth of raw text, line feed and CR included, is there or the source ends.
void refill(text_input& input) {
  const size_t left = input.end - input.start;
  std::memmove(input.buffer.get(), input.buffer.get() + input.start, left);
  input.clean = input.clean > input.start ? input.clean - input.start : 0;
  size_t kept = 0;
  for (size_t i = input.cr_first; i < input.cr_end; ++i)
    if (input.crs[i].place >= input.start)
      input.crs[kept++] = cr_run{input.crs[i].place - static_cast<uint32_t>(input.start), input.crs[i].count};
  input.cr_first = 0;
  input.cr_end = kept;
  input.start = 0;
  input.end = left;
  while (!input.source_done && input.end <= max_piece_length) {
    char* const at = input.buffer.get() + input.end;
    const int64_t n = io->read(input.handle, at, input.read_size);
    if (n <= 0) {
      input.failed = n < 0;
      input.source_done = true;
      break;
    }
    input.bytes_read += static_cast<uint64_t>(n);
    const size_t got = cut_at_ctrl_z(input, at, static_cast<size_t>(n));
    input.end += got;
    input.text_end += got;
  }
}

// The next piece of a line with CRs in odd places, or of one longer than a piece:
// every CR of the buffered text is dropped first, reading on until a whole piece
// is there.
bool read_piece_slowly(text_input& input, std::string_view& piece) {
  for (;;) {
    // Only text not yet cleaned is scanned, so that a long line cut into many
    // pieces is not scanned again for every piece.
    if (input.clean < input.start) input.clean = input.start;
    input.end = input.clean + drop_carriage_returns(input, input.clean, input.end - input.clean);
    input.clean = input.end;
    if (input.end - input.start >= max_piece_length || input.source_done) break;
    refill(input);
  }
  const size_t available = input.end - input.start;
  if (available == 0) return false;
  const char* const from = input.buffer.get() + input.start;
  const size_t window = available < max_piece_length ? available : max_piece_length;
  const char* lf = find_mark(from, window, '\n');
  const size_t length = lf != nullptr ? static_cast<size_t>(lf - from) + 1 : window;
  // A failed read ends the text in the middle of a line; that unfinished piece is
  // no line of the log and is not handed out.
  if (input.failed && lf == nullptr && length == available && length < max_piece_length) {
    input.start = input.end;
    return false;
  }
  // CRs after the text's last line feed belong to no piece.
  input.piece_ends_text = length == available && input.source_done && lf == nullptr;
  piece = std::string_view(from, length);
  input.start += length;
  return true;
}

void flush_output(text_output& output) {
  if (output.length == 0) return;
  size_t moved = 0;
  if (!output.positioned) moved = io->write(output.handle, output.buffer.get(), output.length);
  else if (io->write_at(output.handle, output.buffer.get(), output.length, output.start + output.written))
    moved = output.length;
  const bool ok = moved == output.length;
  if (output.hash != nullptr) hash_bytes(*output.hash, output.buffer.get(), moved);
  output.written += moved;
  output.refused_at = moved;
  output.refused = output.length - moved;
  output.length = 0;
  if (!ok) fail(code::disk_io);
}

// The exit path writes out what an unfinished rewrite buffered, so that the lines
// written before a failure stay written. A failure here changes nothing more.
void flush_at_exit() {
  if (flushed_at_exit == nullptr) return;
  text_output& output = *flushed_at_exit;
  if (output.handle < 0 || output.length == 0 || output.positioned) return;
  (void)io->write(output.handle, output.buffer.get(), output.length);
  output.length = 0;
}

}  // namespace

bool scan_common_lines(text_input& input, line_marks& marks, size_t* limit) {
  if (input.keep_crs || input.start == input.end) return false;
  const size_t available = input.end - input.start;
  size_t last_start = ~size_t{0};
  if (!input.source_done) {
    if (available < piece_window) return false;
    last_start = available - piece_window;
  }
  const size_t span = available < scan_bytes_most ? available : scan_bytes_most;
  scan_lines(input.buffer.get() + input.start, blocks_for(span), ~size_t{0}, marks);
  // A line feed past last_start + 1 may end a line that starts past last_start.
  *limit = last_start < span ? last_start + 1 : span;
  return true;
}

void open_text_input(text_input& input, int handle) {
  if (input.buffer == nullptr) input.buffer.reset(new char[text_input::buffer_size]);
  input.handle = handle;
  input.start = input.end = input.clean = 0;
  input.source_done = false;
  input.failed = false;
  input.ended_at_ctrl_z = false;
  input.bytes_read = 0;
  input.text_end = 0;
  input.cr_first = input.cr_end = 0;
  input.piece_ends_text = false;
  input.read_size = text_chunk;
  input.keep_crs = false;
}

bool open_text_input_at(text_input& input, int handle, uint64_t offset, size_t read_size, bool keep_crs) {
  open_text_input(input, handle);
  if (offset != 0 && !io->seek(handle, offset)) {
    input.handle = -1;
    return false;
  }
  if (read_size != 0) input.read_size = read_size < 4096 ? 4096 : read_size < text_chunk ? read_size : text_chunk;
  input.keep_crs = keep_crs;
  return true;
}

bool read_piece(text_input& input, std::string_view& piece) {
  input.as_raw = false;
  if (input.end - input.start <= max_piece_length && !input.source_done) refill(input);
  const size_t available = input.end - input.start;
  if (available == 0) return false;
  char* const from = input.buffer.get() + input.start;
  const size_t window = available < piece_window ? available : piece_window;
  line_marks marks;
  scan_lines(from, blocks_for(window), 1, marks);
  if (cut_common_lines(input, marks, window, [&](std::string_view common, bool) {
        piece = common;
        return false;
      }))
    return true;
  return read_piece_slowly(input, piece);
}

bool last_piece_as_raw(const text_input& input) { return input.as_raw; }

size_t last_piece_crs(text_input& input, std::string_view piece, const cr_run** runs) {
  // The piece lies just before start, its CR LF's CR taken there too; a line the
  // slow way cleaned of its CRs may also have come the fast way.
  const size_t from = input.start - piece.size() - (input.as_raw ? 1 : 0);
  const size_t to = from + piece.size();
  while (input.cr_first < input.cr_end && input.crs[input.cr_first].place < from) ++input.cr_first;
  size_t count = 0;
  for (size_t i = input.cr_first; i < input.cr_end; ++i) {
    const cr_run run = input.crs[i];
    if (run.place > to || (run.place == to && !input.piece_ends_text)) break;
    make_room(input.piece_crs, input.piece_cr_capacity, count + 1);
    input.piece_crs[count++] = cr_run{static_cast<uint32_t>(run.place - from), run.count};
  }
  if (input.as_raw) {
    make_room(input.piece_crs, input.piece_cr_capacity, count + 1);
    input.piece_crs[count++] = cr_run{static_cast<uint32_t>(piece.size() - 1), 1};
  }
  *runs = input.piece_crs;
  return count;
}

namespace {

// Whether the left bytes of lines at at are their own bytes in text mode, as
// text_ahead_as_raw says: each a common line ending in CR LF. A line that runs
// past them is judged when its piece is read, unless it is longer than a piece
// already. The bytes lie in the buffer, with the scan's room after them.
bool lines_as_raw(const char* at, size_t left) {
  for (;;) {
    const size_t span = left < scan_bytes_most ? left : scan_bytes_most;
    line_marks marks;
    scan_lines(at, blocks_for(span), ~size_t{0}, marks);
    const size_t limit = marks.stop < span ? marks.stop : span;
    size_t start = 0;  // of the first line not yet judged
    for (size_t b = 0; b < marks.blocks; ++b)
      for (uint64_t lf = marks.lf[b]; lf != 0; lf &= lf - 1) {
        const size_t bit = static_cast<size_t>(std::countr_zero(lf));
        const size_t end = b * scan_block + bit;
        if (end >= limit) goto judged;
        if (((marks.cr_lf[b] >> bit) & 1) == 0 || common_piece_length(end + 1 - start, true) == 0) return false;
        start = end + 1;
      }
  judged:
    at += start;
    left -= start;
    const bool unfinished_fits = left <= piece_window;
    if (limit < span) {
      // A CR with no line feed after it: the line that holds it is no common
      // line, unless it runs past the bytes.
      if (!unfinished_fits) return false;
      byte_marks rest;
      mark_bytes(at, blocks_for(left), rest);
      for (size_t b = 0; b < blocks_for(left); ++b) {
        const uint64_t inside = left - b * scan_block >= scan_block ? ~uint64_t{0}
                                                                     : (uint64_t{1} << (left - b * scan_block)) - 1;
        if ((rest.lf[b] & inside) != 0) return false;
      }
      return true;
    }
    if (start == 0) return span == left ? unfinished_fits : false;
    if (left == 0) return true;
  }
}

}  // namespace

bool text_ahead_as_raw(const text_input& input) {
  return lines_as_raw(input.buffer.get() + input.start, input.end - input.start);
}

text_input::~text_input() { release_places(*this); }

bool text_input_failed(const text_input& input) { return input.failed; }

uint64_t text_input_bytes(const text_input& input) { return input.bytes_read; }

bool text_ended_at_ctrl_z(const text_input& input) { return input.ended_at_ctrl_z; }

uint64_t text_input_end(const text_input& input) { return input.text_end; }

void close_text_input(text_input& input) {
  if (input.handle >= 0) (void)io->close(input.handle);
  input.handle = -1;
  release_places(input);
}

int keep_text_input_handle(text_input& input) {
  const int handle = input.handle;
  input.handle = -1;
  return handle;
}

uint64_t text_output_offset(const text_output& output) { return output.start + output.written + output.length; }

uint64_t text_output_written(const text_output& output) { return output.written; }

std::string_view text_output_refused(const text_output& output) {
  return std::string_view(output.buffer.get() + output.refused_at, output.refused);
}

namespace {

void start_output(text_output& output, int handle) {
  if (output.buffer == nullptr) output.buffer.reset(new char[text_chunk]);
  output.handle = handle;
  output.length = 0;
  output.written = 0;
  output.positioned = false;
  output.start = 0;
  output.hash = nullptr;
  output.refused = 0;
}

}  // namespace

text_output::~text_output() {
  if (flushed_at_exit == this) flushed_at_exit = nullptr;
}

void open_text_output(text_output& output, int handle) {
  start_output(output, handle);
  static const bool registered = std::atexit(flush_at_exit) == 0;
  (void)registered;
  flushed_at_exit = &output;
}

void open_text_output_at(text_output& output, int handle, uint64_t offset) {
  start_output(output, handle);
  output.positioned = true;
  output.start = offset;
}

void hash_text_output(text_output& output, content_hash* hash) { output.hash = hash; }

void write_piece(text_output& output, std::string_view piece, int pos, char c) {
  if (output.length + piece_window > text_chunk) flush_output(output);
  put_written(output.buffer.get() + output.length, piece, pos, c);
  output.length += written_length(piece);
}

int finish_text_output(text_output& output, uint64_t* written) {
  flush_output(output);
  *written = output.written;
  // On a failure the handle stays the output's, closed with it or at the exit.
  if (!io->sync(output.handle)) fail(code::disk_io);
  const int handle = output.handle;
  output.handle = -1;
  return handle;
}

uint64_t end_text_output(text_output& output) {
  flush_output(output);
  output.handle = -1;
  return output.start + output.written;
}

void drop_text_input(text_input& input) {
  if (input.handle >= 0) (void)io->close(input.handle);
  input.handle = -1;
  release_places(input);
}

void drop_text_output(text_output& output) {
  if (output.handle >= 0) (void)io->close(output.handle);
  forget_text_output(output);
}

void forget_text_output(text_output& output) {
  output.handle = -1;
  output.length = 0;
}

// The converter: the file's bytes to their text-mode form in one pass.

namespace {

// Converts the blocks whole blocks at in that marks tell of, as
// convert_to_text_mode does, to out; the end of what it wrote, and *ended set at
// a Ctrl-Z, with what came before it written. The bytes between two marks go a
// block's worth at once where that much may be read and written (a few moves
// rather than a call): nothing at or past in_end is read, nothing at or past
// out_end written. A block whose only marks are line feeds, as nearly all are,
// takes the short way.
char* convert_marked(const char* in, size_t blocks, const byte_marks& marks, char* out, const char* in_end,
                     const char* out_end, bool* ended) {
  for (size_t b = 0; b < blocks; ++b) {
    const char* const block = in + b * scan_block;
    const uint64_t lf = marks.lf[b];
    const uint64_t others = marks.cr[b] | marks.z[b];
    // Within a block out grows by at most two blocks' worth.
    const bool roomy = block + 2 * scan_block <= in_end && out + 3 * scan_block <= out_end;
    const auto copy = [&](size_t from, size_t n) {
      if (roomy) std::memcpy(out, block + from, scan_block);
      else std::memcpy(out, block + from, n);
      out += n;
    };
    size_t from = 0;
    if (others == 0) {
      for (uint64_t left = lf; left != 0; left &= left - 1) {
        const auto at = static_cast<size_t>(std::countr_zero(left));
        copy(from, at - from);
        out[0] = '\r';
        out[1] = '\n';
        out += 2;
        from = at + 1;
      }
    } else {
      for (uint64_t special = lf | others; special != 0; special &= special - 1) {
        const auto at = static_cast<size_t>(std::countr_zero(special));
        copy(from, at - from);
        from = at + 1;
        const uint64_t bit = uint64_t{1} << at;
        if ((marks.z[b] & bit) != 0) {
          *ended = true;
          return out;
        }
        // A CR goes; a line feed goes out as write_piece writes it.
        if ((lf & bit) != 0) {
          out[0] = '\r';
          out[1] = '\n';
          out += 2;
        }
      }
    }
    copy(from, scan_block - from);
  }
  return out;
}

}  // namespace

size_t convert_to_text_mode(const char* in, size_t size, char* out, bool* ended) {
  char* const first = out;
  const char* const out_end = out + 2 * size + 16;
  *ended = false;
  size_t at = 0;
  byte_marks marks;
  // Whole blocks where they lie.
  while (size - at >= scan_block) {
    const size_t blocks = (size - at) / scan_block < scan_blocks_most ? (size - at) / scan_block : scan_blocks_most;
    mark_bytes(in + at, blocks, marks);
    out = convert_marked(in + at, blocks, marks, out, in + size, out_end, ended);
    if (*ended) return static_cast<size_t>(out - first);
    at += blocks * scan_block;
  }
  // The last few bytes in a block of their own, so that nothing past the bytes
  // given is read: the zeros after them are no mark and come out as they are, a
  // block's worth less what the bytes are.
  if (at < size) {
    char last[2 * scan_block] = {};
    char converted[3 * scan_block];
    const size_t rest = size - at;
    std::memcpy(last, in + at, rest);
    mark_bytes(last, 1, marks);
    char* const made = convert_marked(last, 1, marks, converted, last + sizeof last, converted + sizeof converted, ended);
    const auto length = static_cast<size_t>(made - converted) - (*ended ? 0 : scan_block - rest);
    std::memcpy(out, converted, length);
    out += length;
  }
  return static_cast<size_t>(out - first);
}
