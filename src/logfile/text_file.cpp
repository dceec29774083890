#include "logfile/text_file.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/content_hash.h"
#include "base/errors.h"
#include "base/file_io.h"
#include "logfile/line_scan.h"

namespace {

constexpr size_t chunk_size = 1 << 20;

// The blocks scan_line_end reads run up to this far past the window it is given.
constexpr size_t scan_slack = 31;

// The most bytes a batch of common lines is looked for in (line_scan.h).
constexpr size_t batch_bytes = scan_blocks_most * scan_block;

// The input buffer holds the text as read, cut at a Ctrl-Z, between start and end;
// what is left at the buffer's end is moved to its front before the next read, so
// the buffer needs room for one piece besides a chunk. CRs are dropped piece by
// piece: the common line, which has none or only the one before its line feed,
// becomes a piece where it lies, with the line feed written over the CR. Where a
// CR is dropped from the text, its place is noted, so that every piece can tell
// the bytes of the file it came from (last_piece_crs).
struct text_input {
  int handle = -1;
  size_t start = 0;
  size_t end = 0;
  size_t clean = 0;  // the text from start to clean holds no CR any more
  bool source_done = false;
  bool failed = false;
  size_t read_size = chunk_size;  // the most one read asks for
  bool keep_crs = false;          // note the places of the CRs dropped
  bool cut = false;        // a Ctrl-Z ended the text
  bool as_raw = false;     // the last piece is the file's own bytes, see last_piece_as_raw
  uint64_t bytes_read = 0;
  uint64_t text_end = 0;   // the bytes read, up to a Ctrl-Z: text_input_end
  // The CRs dropped from the buffered text, in file order, each run at the place
  // in the buffer of the byte it stood before; those before cr_first belong to
  // pieces handed out earlier. last_piece_crs finds the last piece's among them.
  cr_run* crs = nullptr;
  size_t cr_first = 0;
  size_t cr_end = 0;
  size_t cr_capacity = 0;
  bool piece_ends_text = false;    // the last piece ends the text without a line feed
  cr_run* piece_crs = nullptr;     // what last_piece_crs gives
  size_t piece_cr_capacity = 0;
  // The slack lets scan_line_end and scan_lines read whole blocks past the end
  // of the text.
  char buffer[chunk_size + max_piece_length + scan_room + 32];
};

struct text_output {
  int handle = -1;
  size_t length = 0;
  uint64_t written = 0;  // the bytes that reached the file
  bool positioned = false;  // each chunk at start + written, else at the file's end
  uint64_t start = 0;
  content_hash* hash = nullptr;  // fed every byte that reaches the file, where asked
  // The bytes of the last write that did not all reach the file, from where the
  // file system stopped taking them: buffer[refused_at, refused_at + refused).
  size_t refused_at = 0;
  size_t refused = 0;
  bool exit_flush_registered = false;
  char buffer[chunk_size];
};

text_input input;
text_output output;

// The rule of the common line, which read_piece and a batch both follow: a line
// of raw bytes up to and including its line feed, with cr_lf when its only CR
// stands just before the line feed, which the piece drops; the length of its
// piece, or 0 where that would be longer than a piece and the line is cut the
// slow way.
inline size_t common_piece_length(size_t raw, bool cr_lf) {
  const size_t length = cr_lf ? raw - 1 : raw;
  return length <= max_piece_length ? length : 0;
}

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
void note_cr(size_t place) {
  if (!input.keep_crs) return;
  if (input.cr_end > input.cr_first && input.crs[input.cr_end - 1].place == place) {
    ++input.crs[input.cr_end - 1].count;
    return;
  }
  make_room(input.crs, input.cr_capacity, input.cr_end + 1);
  input.crs[input.cr_end++] = cr_run{static_cast<uint32_t>(place), 1};
}

void release_places() {
  std::free(input.crs);
  std::free(input.piece_crs);
  input.crs = input.piece_crs = nullptr;
  input.cr_first = input.cr_end = input.cr_capacity = 0;
  input.piece_cr_capacity = 0;
}

// Drops CR bytes, in place, from the length bytes of text at the buffer's place
// at, noting the place of each; returns the new length.
size_t drop_carriage_returns(size_t at, size_t length) {
  char* const text = input.buffer + at;
  char* cr = static_cast<char*>(std::memchr(text, '\r', length));
  if (cr == nullptr) return length;
  char* out = cr;
  const char* in = cr + 1;
  const char* const stop = text + length;
  note_cr(at + static_cast<size_t>(out - text));
  while (in < stop) {
    const char* next = static_cast<const char*>(std::memchr(in, '\r', static_cast<size_t>(stop - in)));
    const size_t run = static_cast<size_t>((next != nullptr ? next : stop) - in);
    std::memmove(out, in, run);
    out += run;
    in += run + 1;
    if (next != nullptr) note_cr(at + static_cast<size_t>(out - text));
  }
  return static_cast<size_t>(out - text);
}

// A Ctrl-Z ends the text: nothing from it on is read. Of got bytes just read to
// at, those before it.
size_t cut_at_ctrl_z(const char* at, size_t got) {
  const void* z = std::memchr(at, ctrl_z, got);
  if (z == nullptr) return got;
  input.source_done = true;
  input.cut = true;
  return static_cast<size_t>(static_cast<const char*>(z) - at);
}

// Moves what is left to the front and reads chunks behind it until a piece's
// worth of raw text, line feed and CR included, is there or the source ends.
void refill() {
  const size_t left = input.end - input.start;
  std::memmove(input.buffer, input.buffer + input.start, left);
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
    char* const at = input.buffer + input.end;
    const int64_t n = io->read(input.handle, at, input.read_size);
    if (n <= 0) {
      input.failed = n < 0;
      input.source_done = true;
      break;
    }
    input.bytes_read += static_cast<uint64_t>(n);
    const size_t got = cut_at_ctrl_z(at, static_cast<size_t>(n));
    input.end += got;
    input.text_end += got;
  }
}

// The next piece of a line with CRs in odd places, or of one longer than a piece:
// every CR of the buffered text is dropped first, reading on until a whole piece
// is there.
bool read_piece_slowly(std::string_view& piece) {
  for (;;) {
    // Only text not yet cleaned is scanned, so that a long line cut into many
    // pieces is not scanned again for every piece.
    if (input.clean < input.start) input.clean = input.start;
    input.end = input.clean + drop_carriage_returns(input.clean, input.end - input.clean);
    input.clean = input.end;
    if (input.end - input.start >= max_piece_length || input.source_done) break;
    refill();
  }
  const size_t available = input.end - input.start;
  if (available == 0) return false;
  const char* const from = input.buffer + input.start;
  const size_t window = available < max_piece_length ? available : max_piece_length;
  const void* lf = std::memchr(from, '\n', window);
  const size_t length = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - from) + 1 : window;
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

// Where the first line feed of a window of text lies, and where its first CR
// before that line feed, each as a count of bytes up to and including it (0 for
// none).
struct line_scan {
  size_t raw;
  size_t first_cr;
};

// Finds both in one pass over the line rather than a memchr for each: with lines
// of some 70 bytes, the second call and its setup cost about as much as the
// first. Blocks of 32 bytes may read up to 31 bytes past the window, within the
// buffer's slack; what lies there is masked off.
line_scan scan_line_end(const char* from, size_t window) {
#if defined(__SSE2__)
  const __m128i lf_bytes = _mm_set1_epi8('\n');
  const __m128i cr_bytes = _mm_set1_epi8('\r');
  for (size_t at = 0; at < window; at += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 16));
    const __m128i low_ends = _mm_or_si128(_mm_cmpeq_epi8(low, lf_bytes), _mm_cmpeq_epi8(low, cr_bytes));
    const __m128i high_ends = _mm_or_si128(_mm_cmpeq_epi8(high, lf_bytes), _mm_cmpeq_epi8(high, cr_bytes));
    uint32_t hits = static_cast<uint32_t>(_mm_movemask_epi8(low_ends)) |
                    static_cast<uint32_t>(_mm_movemask_epi8(high_ends)) << 16;
    if (window - at < 32) hits &= (1u << (window - at)) - 1;
    if (hits == 0) continue;
    // The first CR or line feed; after a CR the line feed is nearly always next.
    const size_t first = at + static_cast<size_t>(std::countr_zero(hits));
    if (from[first] == '\n') return line_scan{first + 1, 0};
    if (first + 1 < window && from[first + 1] == '\n') return line_scan{first + 2, first + 1};
    const void* lf = std::memchr(from + first + 1, '\n', window - first - 1);
    if (lf == nullptr) return line_scan{0, 0};
    return line_scan{static_cast<size_t>(static_cast<const char*>(lf) - from) + 1, first + 1};
  }
  return line_scan{0, 0};
#else
  const void* lf = std::memchr(from, '\n', window);
  if (lf == nullptr) return line_scan{0, 0};
  const size_t raw = static_cast<size_t>(static_cast<const char*>(lf) - from) + 1;
  const void* cr = std::memchr(from, '\r', raw);
  return line_scan{raw, cr == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(cr) - from) + 1};
#endif
}

// The length of the piece of the line a scan found, by the rule of the common
// line (common_piece_length), with cr_lf set when its one CR stands before its
// line feed; 0 where the scan found no line feed, or a CR elsewhere, and the line
// is read the slow way.
size_t common_line_of(const line_scan& scan, bool* cr_lf) {
  *cr_lf = scan.first_cr != 0 && scan.first_cr == scan.raw - 1;
  if (scan.raw == 0 || (scan.first_cr != 0 && !*cr_lf)) return 0;
  return common_piece_length(scan.raw, *cr_lf);
}

// Cuts the batch out of the marks of text from its start: the common lines one
// after another, up to a line that is not one, a stop byte, the end of the span
// scanned, or a line that starts past last_start, where read_piece would read
// otherwise. The CR of each CR LF becomes the piece's line feed, in text. The
// bytes the batch covers.
size_t blocks_for(size_t span) { return (span + scan_block - 1) / scan_block; }

size_t cut_batch(char* text, const line_marks& marks, size_t span, size_t last_start) {
  // A line feed at or past limit, and every one after it, ends the batch: the
  // lines past a stop byte or the span, and those that end past last_start + 1,
  // which may start past it, are left to read_piece. No CR but one just before a
  // line feed stands before limit, so a line holds at most that one.
  size_t limit = marks.stop < span ? marks.stop : span;
  if (last_start < limit) limit = last_start + 1;
  uint32_t count = 0;
  uint64_t cr_lf_bits = 0;
  size_t start = 0;
  const size_t blocks = blocks_for(limit) < marks.blocks ? blocks_for(limit) : marks.blocks;
  for (size_t b = 0; b < blocks; ++b) {
    const uint64_t cr_lf_here = marks.cr_lf[b];
    for (uint64_t lf = marks.lf[b]; lf != 0; lf &= lf - 1) {
      const size_t bit = static_cast<size_t>(std::countr_zero(lf));
      const size_t at = b * scan_block + bit;
      if (at >= limit) goto done;
      const bool cr_lf = ((cr_lf_here >> bit) & 1) != 0;
      const size_t length = common_piece_length(at + 1 - start, cr_lf);
      if (length == 0) goto done;
      text[at - cr_lf] = '\n';
      batch.pieces[count] = std::string_view(text + start, length);
      cr_lf_bits |= static_cast<uint64_t>(cr_lf) << count;
      start = at + 1;
      ++count;
      if (count == batch_most) goto done;
    }
  }
done:
  batch.count = count;
  batch.next = 0;
  batch.cr_lf = cr_lf_bits;
  return start;
}

// A batch from the buffer, its pieces where they lie, as read_piece takes them
// there: each line starts with more than a piece's worth of text after it, or
// with all that is left of the text, so that no read would come in between.
bool batch_from_buffer() {
  const size_t available = input.end - input.start;
  size_t last_start = ~size_t{0};
  if (!input.source_done) {
    if (available <= max_piece_length) return false;
    last_start = available - max_piece_length - 1;
  }
  const size_t span = available < batch_bytes ? available : batch_bytes;
  char* const from = input.buffer + input.start;
  line_marks marks;
  scan_lines(from, blocks_for(span), batch_most, nullptr, marks);
  const size_t covered = cut_batch(from, marks, span, last_start);
  if (batch.count == 0) return false;
  input.start += covered;
  return true;
}

void flush_output() {
  if (output.length == 0) return;
  size_t moved = 0;
  if (!output.positioned) moved = io->write(output.handle, output.buffer, output.length);
  else if (io->write_at(output.handle, output.buffer, output.length, output.start + output.written))
    moved = output.length;
  const bool ok = moved == output.length;
  if (output.hash != nullptr) hash_bytes(*output.hash, output.buffer, moved);
  output.written += moved;
  output.refused_at = moved;
  output.refused = output.length - moved;
  output.length = 0;
  if (!ok) fail(code::disk_io);
}

// The exit path writes out what an unfinished rewrite buffered, so that the lines
// written before a failure stay written. A failure here changes nothing more.
void flush_at_exit() {
  if (output.handle < 0 || output.length == 0 || output.positioned) return;
  (void)io->write(output.handle, output.buffer, output.length);
  output.length = 0;
}

}  // namespace

piece_batch batch;

bool read_batch() {
  if (batch.next < batch.count) return true;
  batch.count = batch.next = 0;
  if (input.keep_crs) return false;
  if (input.start == input.end) return false;
  return batch_from_buffer();
}

void open_text_input(int handle) {
  input.handle = handle;
  input.start = input.end = input.clean = 0;
  input.source_done = false;
  input.failed = false;
  input.cut = false;
  input.bytes_read = 0;
  input.text_end = 0;
  input.cr_first = input.cr_end = 0;
  input.piece_ends_text = false;
  input.read_size = chunk_size;
  input.keep_crs = false;
  batch.count = batch.next = 0;
}

bool open_text_input_at(int handle, uint64_t offset, size_t read_size, bool keep_crs) {
  open_text_input(handle);
  if (offset != 0 && !io->seek(handle, offset)) {
    input.handle = -1;
    return false;
  }
  if (read_size != 0) input.read_size = read_size < 4096 ? 4096 : read_size < chunk_size ? read_size : chunk_size;
  input.keep_crs = keep_crs;
  return true;
}

bool read_piece(std::string_view& piece) {
  if (batch.count != 0) {
    bool as_raw;
    if (take_batched_piece(piece, as_raw)) return true;
    batch.count = batch.next = 0;
  }
  input.as_raw = false;
  if (input.end - input.start <= max_piece_length && !input.source_done) refill();
  const size_t available = input.end - input.start;
  if (available == 0) return false;
  char* const from = input.buffer + input.start;
  const size_t window = available <= max_piece_length ? available : max_piece_length + 1;
  const line_scan scan = scan_line_end(from, window);
  bool cr_lf;
  const size_t length = common_line_of(scan, &cr_lf);
  if (length != 0) {
    if (cr_lf) from[length - 1] = '\n';
    piece = std::string_view(from, length);
    input.start += scan.raw;
    input.as_raw = cr_lf;
    return true;
  }
  return read_piece_slowly(piece);
}

bool last_piece_as_raw() {
  if (batch.next != 0) return ((batch.cr_lf >> (batch.next - 1)) & 1) != 0;
  return input.as_raw;
}

size_t last_piece_crs(std::string_view piece, const cr_run** runs) {
  // A piece of a batch has no CR but that of its CR LF.
  if (batch.next != 0) {
    size_t count = 0;
    if (last_piece_as_raw()) {
      make_room(input.piece_crs, input.piece_cr_capacity, 1);
      input.piece_crs[count++] = cr_run{static_cast<uint32_t>(piece.size() - 1), 1};
    }
    *runs = input.piece_crs;
    return count;
  }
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

// Whether the lines from at to stop are their own bytes in text mode, as
// text_ahead_as_raw says.
bool lines_as_raw(const char* at, const char* const stop) {
  while (at < stop) {
    const size_t left = static_cast<size_t>(stop - at);
    const size_t window = left < max_piece_length + 1 ? left : max_piece_length + 1;
    const char* lf = static_cast<const char*>(std::memchr(at, '\n', window));
    // A line that runs past the buffer is judged when its piece is read.
    if (lf == nullptr) return window == left;
    const char* cr = static_cast<const char*>(std::memchr(at, '\r', static_cast<size_t>(lf - at) + 1));
    if (cr != lf - 1) return false;
    at = lf + 1;
  }
  return true;
}

}  // namespace

bool text_ahead_as_raw() {
  if (batch.next != 0) {
    // In the buffer, the batch's CR LFs are line feeds by now, and the batch
    // tells them.
    const uint32_t left = batch.count - batch.next;
    const uint64_t all = (uint64_t{1} << left) - 1;
    if (((batch.cr_lf >> batch.next) & all) != all) return false;
  }
  return lines_as_raw(input.buffer + input.start, input.buffer + input.end);
}

bool text_input_failed() { return input.failed; }

uint64_t text_input_bytes() { return input.bytes_read; }

bool text_input_cut() { return input.cut; }

uint64_t text_input_end() { return input.text_end; }

void close_text_input() {
  if (input.handle >= 0) (void)io->close(input.handle);
  input.handle = -1;
  release_places();
}

int keep_text_input_handle() {
  const int handle = input.handle;
  input.handle = -1;
  return handle;
}

void open_text_output_at(int handle, uint64_t offset) {
  open_text_output(handle);
  output.positioned = true;
  output.start = offset;
}

uint64_t text_output_offset() { return output.start + output.written + output.length; }

uint64_t text_output_written() { return output.written; }

std::string_view text_output_refused() {
  return std::string_view(output.buffer + output.refused_at, output.refused);
}

void open_text_output(int handle) {
  output.handle = handle;
  output.length = 0;
  output.written = 0;
  output.positioned = false;
  output.start = 0;
  output.hash = nullptr;
  output.refused = 0;
  if (!output.exit_flush_registered) {
    std::atexit(flush_at_exit);
    output.exit_flush_registered = true;
  }
}

void hash_text_output(content_hash* hash) { output.hash = hash; }

void write_piece(std::string_view piece, int pos, char c) {
  if (output.length + max_piece_length + 1 > sizeof output.buffer) flush_output();
  char* const out = output.buffer + output.length;
  size_t body = piece.size();
  const bool has_line_feed = body > 0 && piece[body - 1] == '\n';
  if (has_line_feed) --body;
  std::memcpy(out, piece.data(), body);
  if (pos >= 0 && static_cast<size_t>(pos) < body) out[pos] = c;
  output.length += body;
  if (has_line_feed) {
    out[body] = '\r';
    out[body + 1] = '\n';
    output.length += 2;
  }
}

int finish_text_output(uint64_t* written) {
  flush_output();
  *written = output.written;
  // On a failure the handle stays the output's, closed with it or at the exit.
  if (!io->sync(output.handle)) fail(code::disk_io);
  const int handle = output.handle;
  output.handle = -1;
  return handle;
}

uint64_t end_text_output() {
  flush_output();
  output.handle = -1;
  return output.start + output.written;
}

void drop_text_files() {
  if (input.handle >= 0) (void)io->close(input.handle);
  if (output.handle >= 0) (void)io->close(output.handle);
  input.handle = output.handle = -1;
  output.length = 0;
  release_places();
}

// The converter: the file's bytes to their text-mode form in one pass.

namespace {

// One byte that is not copied as it stands: a CR goes, a line feed goes out as
// write_piece writes it. False for a Ctrl-Z, which ends the text.
bool convert_special(char byte, char*& out) {
  if (byte == ctrl_z) return false;
  if (byte == '\n') {
    out[0] = '\r';
    out[1] = '\n';
    out += 2;
  }
  return true;
}

}  // namespace

size_t convert_to_text_mode(const char* in, size_t size, char* out, bool* ended) {
  char* const first = out;
  size_t at = 0;
  *ended = false;
#if defined(__SSE2__)
  // Blocks of 16 bytes go out whole; the first CR, line feed or Ctrl-Z in one
  // cuts it there, and the next block starts after that byte.
  const __m128i lf_bytes = _mm_set1_epi8('\n');
  const __m128i cr_bytes = _mm_set1_epi8('\r');
  const __m128i z_bytes = _mm_set1_epi8(ctrl_z);
  while (at + 16 <= size) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, lf_bytes), _mm_cmpeq_epi8(block, cr_bytes)),
                                         _mm_cmpeq_epi8(block, z_bytes));
    const auto hits = static_cast<uint32_t>(_mm_movemask_epi8(special));
    if (hits == 0) {
      at += 16;
      out += 16;
      continue;
    }
    const auto plain = static_cast<size_t>(std::countr_zero(hits));
    out += plain;
    at += plain;
    if (!convert_special(in[at], out)) {
      *ended = true;
      return static_cast<size_t>(out - first);
    }
    ++at;
  }
#endif
  for (; at < size; ++at) {
    const char byte = in[at];
    if (byte != '\n' && byte != '\r' && byte != ctrl_z) {
      *out++ = byte;
    } else if (!convert_special(byte, out)) {
      *ended = true;
      break;
    }
  }
  return static_cast<size_t>(out - first);
}
