// Text mode for the log, carried out by the program itself on every platform.
//
// Reading: every CR byte is dropped, a Ctrl-Z byte ends the text, and lines come
// out in pieces of at most 255 characters, exactly as a 256-byte line buffer cuts
// them: a piece ends after its line feed, or after 255 characters, or at the end
// of the text. A piece is a byte string with an explicit length; a NUL byte is an
// ordinary character.
// Writing: every line feed goes out as CR LF; every other byte unchanged.
//
// A text input is a record of its own (text_input), of which each walk over the
// log holds one; a text output too (text_output), held by what makes a file. Their buffers are large, so
// that the file is read and written in few calls, but the file is never held in
// memory whole.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "logfile/line_scan.h"

constexpr size_t max_piece_length = 255;

// The most bytes a piece takes with its line end, in the file (254 characters
// and CR LF, or 255 and a line feed) and as written out: the window a line that
// is one piece is found in.
constexpr size_t piece_window = max_piece_length + 1;

// The most one read of the file asks for, and the most one write of the output
// gives.
constexpr size_t text_chunk = 1 << 18;

// CRs that text mode dropped: count of them stood together before the byte at
// place (or, with place the size of the text, after its last byte).
struct cr_run {
  uint32_t place;
  uint64_t count;
};

// The text input: one file read by read calls, one buffer, and one answer to
// each question about it (the functions below), held by the walk over the log
// (logfile/log_walk.h). Its fields are the functions' own.
// The buffer holds the text as read, cut at a Ctrl-Z, between start and end;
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
  size_t read_size = text_chunk;  // the most one read asks for
  bool keep_crs = false;          // note the places of the CRs dropped
  bool ended_at_ctrl_z = false;  // a Ctrl-Z ended the text
  bool as_raw = false;  // the last piece is the file's own bytes, see last_piece_as_raw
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
  // The slack lets the scan (line_scan.h) read whole blocks past the end of the
  // text. Made at the first open, kept across opens.
  static constexpr size_t buffer_size = text_chunk + max_piece_length + scan_room;
  std::unique_ptr<char[]> buffer;

  text_input() = default;
  text_input(const text_input&) = delete;
  text_input& operator=(const text_input&) = delete;
  ~text_input();
};

// Starts reading the text of an open file by read calls.
void open_text_input(text_input& input, int handle);

// Starts reading the text of an open file at offset, as if the file began there:
// for a reader that goes back to a line it has passed. A reader that wants only
// a few lines there gives a small read_size (at least 4096 bytes are read at a
// time); 0 reads as open_text_input does. With keep_crs, the CRs dropped are
// told (last_piece_crs). False, with nothing started, when the file cannot be
// read from there.
bool open_text_input_at(text_input& input, int handle, uint64_t offset, size_t read_size = 0,
                        bool keep_crs = false);

// The next piece, or false at the end of the text. The view stays valid until the
// next call. After a failed read the text ends with the last piece that was whole
// before the failure.
bool read_piece(text_input& input, std::string_view& piece);

// The rule of the common line, which read_piece and the common lines ahead
// both follow: a line of raw bytes up to and including its line feed, with cr_lf
// when its only CR stands just before the line feed, which the piece drops; the
// length of its piece, or 0 where that would be longer than a piece and the line
// is cut the slow way.
inline size_t common_piece_length(size_t raw, bool cr_lf) {
  const size_t length = raw - static_cast<size_t>(cr_lf);
  return length <= max_piece_length ? length : 0;
}

// Hands out the common lines that start at the input's start, one after another,
// as their marks (from a scan of the text there) tell them: each cut as it is
// handed to take(piece, cr_lf), with the input's start after it and
// last_piece_as_raw() telling cr_lf, that the line ended in CR LF; up to a line
// that is not one, or one whose line feed stands at or past limit, or until take
// returns false. The CR of a CR LF becomes the piece's line feed, in the buffer.
// False where no line was handed out. The one place where the rule of the
// common line (common_piece_length) meets the scan, for a single line and many
// alike.
template <typename Take>
inline bool cut_common_lines(text_input& input, line_marks& marks, size_t limit, Take&& take) {
  // No CR but one just before a line feed stands before the stop byte, so a line
  // before it holds at most that one.
  if (marks.stop < limit) limit = marks.stop;
  if (limit == 0) return false;
  // The line feeds at or past limit go from the marks first, so that each line
  // needs no test for them.
  const size_t blocks = blocks_for(limit) < marks.blocks ? blocks_for(limit) : marks.blocks;
  const size_t in_last = limit - (blocks - 1) * scan_block;
  if (in_last < scan_block) marks.lf[blocks - 1] &= (uint64_t{1} << in_last) - 1;
  // Where the marks start in the buffer. The input's start is the only record
  // of where the next line starts, and each line feed is taken off the marks as
  // its line is handed out, so that little of this stays in registers while take
  // has a line (bench/RESULTS.md).
  const size_t origin = input.start;
  size_t b = 0;
  for (;;) {
    uint64_t lf;
    while ((lf = marks.lf[b]) == 0)
      if (++b == blocks) return input.start != origin;
    marks.lf[b] = lf & (lf - 1);
    const auto bit = static_cast<size_t>(std::countr_zero(lf));
    const size_t at = origin + b * scan_block + bit;
    const bool ends_cr_lf = ((marks.cr_lf[b] >> bit) & 1) != 0;
    const size_t start = input.start;
    const size_t length = common_piece_length(at + 1 - start, ends_cr_lf);
    if (length == 0) return start != origin;
    char* const text = input.buffer.get();
    text[at - ends_cr_lf] = '\n';
    input.start = at + 1;
    input.as_raw = ends_cr_lf;
    if (!take(std::string_view(text + start, length), ends_cr_lf)) return true;
  }
}

// Scans the text ahead for the common lines that may be taken at once (one piece
// each, CR LF or LF, no other CR), as read_piece would hand them out there: each
// starts with more than a piece's worth of text after it, or with all that is left
// of the text, so that no read would come in between. Their marks into marks, and
// into *limit the end no line feed of theirs reaches. False, with nothing to take,
// where the text has ended, or needs a read first, or the input tells the CRs it
// drops.
bool scan_common_lines(text_input& input, line_marks& marks, size_t* limit);

// The common lines ahead (scan_common_lines), each handed out to take(piece,
// as_raw) in turn, where they lie in the buffer, until take returns false. When
// take has a piece, last_piece_as_raw(), text_input_end(), text_input_bytes(),
// text_ahead_as_raw() and last_piece_crs() tell what they would after read_piece
// had handed it out, and a read_piece call goes on with the line after it. Each
// piece stays valid until the next call of read_piece. False where none was.
template <typename Take>
inline bool take_common_lines(text_input& input, Take&& take) {
  line_marks marks;
  size_t limit;
  return scan_common_lines(input, marks, &limit) && cut_common_lines(input, marks, limit, take);
}

// True when the last piece handed out is, with its line end as written out, the
// very bytes of the file: a line ending in CR LF, no other CR in it.
bool last_piece_as_raw(const text_input& input);

// True when the text read ahead of the last piece, up to the end of what is
// buffered, holds only lines that are their own bytes as written out: CR LF line
// ends, no other CR, no line longer than a piece. Only meaningful right after a
// piece for which last_piece_as_raw() holds.
bool text_ahead_as_raw(const text_input& input);

// The CRs text mode dropped from the last piece handed out (piece), as runs in
// file order, their places in the piece; the CR of a CR LF line end stands before
// the line feed. With the piece's bytes, they give the very bytes of the file the
// piece came from. Valid until the next call of read_piece. Only for an input
// opened with keep_crs; otherwise only the CR of a CR LF line end read the fast
// way is told.
size_t last_piece_crs(text_input& input, std::string_view piece, const cr_run** runs);

// True when a read of the file failed; the text then ended early.
bool text_input_failed(const text_input& input);

// The bytes read from the file so far, and whether a Ctrl-Z ended the text before
// the end of the file (the rest is then never read).
uint64_t text_input_bytes(const text_input& input);
bool text_ended_at_ctrl_z(const text_input& input);

// The bytes of the file that the text read so far covers: those read, up to a
// Ctrl-Z that ends the text. Never less than the text handed out in pieces, CRs
// counted; the text's whole length in the file once read_piece has returned
// false.
uint64_t text_input_end(const text_input& input);

// Closes the input file.
void close_text_input(text_input& input);

// Ends the input without closing its file: the handle is the caller's to close.
int keep_text_input_handle(text_input& input);

// A text output: one file written in chunks from one buffer, held by the one
// that makes the file (logfile/new_log.cpp, logfile/log_rewriter.cpp). Its fields
// are the functions' own.
struct content_hash;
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
  std::unique_ptr<char[]> buffer;  // made at the first open, kept across opens

  text_output() = default;
  text_output(const text_output&) = delete;
  text_output& operator=(const text_output&) = delete;
  ~text_output();
};


// Starts writing text to an open file. Until it is closed, the process exit writes
// out what is still buffered (of the output last opened so).
void open_text_output(text_output& output, int handle);

// Starts writing text at offset of an open file, each chunk at its place rather
// than at the file's end.
void open_text_output_at(text_output& output, int handle, uint64_t offset);

// Where the next byte written goes: the bytes written so far and those buffered.
uint64_t text_output_offset(const text_output& output);

// The bytes that have reached the file so far (after a failed write, those that
// did before it).
uint64_t text_output_written(const text_output& output);

// After a failed write, the bytes of it that the file system did not take. Some
// file systems (FAT through FUSE) keep the start of them in the file all the
// same, after those that reached it.
std::string_view text_output_refused(const text_output& output);

// From now on, until the output is opened again, every byte that reaches the
// file is fed to hash too (base/content_hash.h): what the file should hold.
void hash_text_output(text_output& output, content_hash* hash);

// Writes one piece, with the byte at position pos replaced by c (pass -1 for
// none). pos is a write position as write_position (logfile/line_rules.h) gives
// it, whose guard keeps it off the line feed and within the text. Ends the run
// with code 10 when a write fails.
void write_piece(text_output& output, std::string_view piece, int pos, char c);

// The bytes write_piece writes for a piece (never empty), and the converter for
// the text it came from: a line feed goes out with a CR before it.
inline size_t written_length(std::string_view piece) { return piece.size() + (piece.back() == '\n' ? 1 : 0); }

// The bytes write_piece writes for a piece, with the byte at pos replaced by c
// (-1 for none, pos as write_piece takes it), put at out, which has room for
// written_length(piece) of them: the one place where a line feed goes out as
// CR LF, for a piece.
inline void put_written(char* out, std::string_view piece, int pos, char c) {
  const bool line_feed = piece.back() == '\n';
  const size_t body = piece.size() - (line_feed ? 1 : 0);
  std::memcpy(out, piece.data(), body);
  if (pos >= 0) out[pos] = c;
  if (line_feed) {
    out[body] = '\r';
    out[body + 1] = '\n';
  }
}

// The same appended to out: for a reader that sets the run's output beside a
// file.
inline void append_written(std::string& out, std::string_view piece, int pos, char c) {
  const size_t at = out.size();
  out.resize(at + written_length(piece));
  put_written(out.data() + at, piece, pos, c);
}

// Writes out what is buffered and syncs the file to stable storage; ends the run
// with code 10 when either fails. Gives the handle back to the caller, who closes
// it, and stores the number of bytes written in all.
int finish_text_output(text_output& output, uint64_t* written);

// Writes out what is buffered, ending the run with code 10 when that fails, and
// gives the handle back to the caller without a sync; returns the offset reached.
uint64_t end_text_output(text_output& output);

// Give back an input or an output, closing its file, without reading or
// writing anything more: for a harness that ends a run without ending the
// process.
void drop_text_input(text_input& input);
void drop_text_output(text_output& output);

// Lets an output go without writing anything more or closing its file, which is
// the caller's.
void forget_text_output(text_output& output);

// The text-mode form of the file's bytes as one conversion, for a converter that
// makes the new log from the file itself: every CR dropped, every line feed
// written as CR LF, the text cut at a Ctrl-Z; exactly what reading the bytes in
// pieces and writing each piece gives. Converts the size bytes at in into out,
// which has room for twice as many and 16 bytes more, and returns the number of
// bytes out got; sets *ended when a Ctrl-Z ended the text among them. Holds no
// state: any cut of the file into parts converts to the same bytes, and it may
// run on any thread. (A text_converter, base/file_io.h.)
size_t convert_to_text_mode(const char* in, size_t size, char* out, bool* ended);
