/*
 * Turns the text of an open log into line records and maps places in a line's text back to the
 * file. next_line_in_full gathers pieces up to a line feed, applies the line rules to each as it
 * arrives, and fills the walk's one record, which points into storage that the next call
 * overwrites. The runs of dropped CRs tie text to file: raw columns, raw bytes and the next line's
 * offset are all derived from them. Problems are looked for last, on the finished record. The tail
 * functions keep a buffer of their own and read the handle directly.
 */
#include "logfile/log_walk.h"

#include <cstring>

#include "base/file_io.h"
#include "logfile/line_scan.h"
#include "logfile/text_file.h"

// Batches pay only where the scan runs as AVX2 (bench/RESULTS.md, "Where the
// time goes"); with a narrower scan the lines go one at a time.
common_way common_line_way = line_scan_kind() == scan_kind::avx2 ? common_way::batched : common_way::by_piece;

namespace {

void add_problem(log_walk& w, problem_kind kind, size_t piece, uint64_t column, int band_after = -1) {
  w.problems.push_back(line_problem{kind, static_cast<uint32_t>(piece), column, band_after});
}

// A run writes an entry's letter, or a blank for an entry without one; the letter
// is one of the key's, in upper case. Every letter stops no word and is no digit
// or dot of a frequency, so one of them stands for all but the byte already there.
void letter_problems(log_walk& w, const log_line& l, size_t i) {
  const line_piece& p = l.pieces[i];
  const char held = p.text[static_cast<size_t>(p.write_pos)];
  char written[2];
  int count = 0;
  // At most two bytes are tried. With B held and a key of A and B, they are a blank and A; with B
  // as the key's one letter, just the blank.
  if (held != ' ') written[count++] = ' ';
  for (int k = 0; k < settings.key_length; ++k) {
    const int letter = letter_index(p.entry_key[k]);
    if (letter >= 0 && letter_char(letter) != held) {
      written[count++] = letter_char(letter);
      break;
    }
  }
  reading_change change{false, false, -1};
  for (int k = 0; k < count; ++k) {
    const reading_change r = reads_back_otherwise(p.text, *p.layout, p.write_pos, written[k], settings.key_specs,
                                                  settings.key_length, p.key_positions);
    // The blank is tried before the letter, so where both change the band, the band reported is
    // the one read after the letter.
    if (r.band) change.band_after = r.band_after;
    change.band = change.band || r.band;
    change.key = change.key || r.key;
  }
  const uint64_t column = raw_column(l, p.column + static_cast<size_t>(p.write_pos));
  if (change.band) add_problem(w, problem_kind::letter_changes_band, i, column, change.band_after);
  if (change.key) add_problem(w, problem_kind::letter_changes_key, i, column);
}

void data_problems(log_walk& w, const log_line& l, size_t i) {
  const line_piece& p = l.pieces[i];
  const std::string_view text = p.text;
  const int key_length = settings.key_length;
  // Without entries the rules leave the key's memory unwritten, so it must not be looked at.
  if (w.options.entries && key_length > 0) {
    bool has_letter = false;
    for (int k = 0; k < key_length; ++k) has_letter = has_letter || letter_index(p.entry_key[k]) >= 0;
    if (!has_letter) {
      // The column is that of the first specifier's character; where that position is negative or
      // past the text, it falls back to the start of the piece.
      const int first = p.key_positions[0];
      const size_t t = first >= 0 && static_cast<size_t>(first) < text.size() ? static_cast<size_t>(first) : 0;
      add_problem(w, problem_kind::key_without_letter, i, raw_column(l, p.column + t));
    }
  }
  if (p.error == line_error::too_short) add_problem(w, problem_kind::too_short, i, error_column(l, i));
  else if (p.error == line_error::no_band) add_problem(w, problem_kind::no_band, i, error_column(l, i));
  if (p.write_pos < 0) return;
  const char held = text[static_cast<size_t>(p.write_pos)];
  // Only A to Z and the blank pass, so a lower-case letter is reported too.
  if (held != ' ' && !(held >= 'A' && held <= 'Z'))
    add_problem(w, problem_kind::letter_column_held, i, raw_column(l, p.column + static_cast<size_t>(p.write_pos)));
  if (w.options.entries && p.error == line_error::none) letter_problems(w, l, i);
}

// Every problem of a whole line, in the order of its pieces, then those of the
// line itself.
void find_problems(log_walk& w, const log_line& l) {
  w.problems.clear();
  for (size_t i = 0; i < l.piece_count; ++i) {
    const line_piece& p = l.pieces[i];
    if (!p.mode_line) data_problems(w, l, i);
    else if (p.switches_layout && p.after_data)
      add_problem(w, problem_kind::layout_switch, i, raw_column(l, p.column));
  }
  // No CR stands before the first run, so its place plus one is already a raw column.
  if (dropped_crs(l) > 0) add_problem(w, problem_kind::cr_in_line, 0, l.crs[0].place + 1);
  if (l.piece_count > 1) add_problem(w, problem_kind::line_in_pieces, 0, raw_column(l, max_piece_length));
  // The Ctrl-Z takes one byte itself. For a line at offset 100 with 20 raw bytes it is byte 120: a
  // file of 121 bytes has nothing after it, one of 122 has, reported at column 21.
  if (l.ends_at_ctrl_z && l.offset + l.raw_length + 1 < w.file_size)
    add_problem(w, problem_kind::text_after_ctrl_z, 0, l.raw_length + 1);
}

// The line the text ends with when it ends after its last line feed: the CRs
// that stand there, and the Ctrl-Z that ends it, if any. False when there is none.
bool trailing_line(log_walk& w, log_line& l) {
  if (text_input_failed(w.input)) return false;
  // The text input's end is counted from where the walk started, hence the origin. What lies
  // between the last line handed out and that end gave no piece, so it is CRs alone.
  const uint64_t text_end = w.origin + text_input_end(w.input);
  const uint64_t left = text_end > w.at.offset ? text_end - w.at.offset : 0;
  // A last line without a line feed has already been given the Ctrl-Z; counting it again would
  // hand out an extra, empty line.
  const bool ctrl_z_here = text_ended_at_ctrl_z(w.input) && !w.open_end;
  if (!w.options.raw || (left == 0 && !ctrl_z_here)) return false;
  w.crs.assign(1, cr_run{0, left});
  l.crs = w.crs.data();
  l.cr_runs = 1;
  l.cr_count = left;
  l.raw_length = left;
  l.ends_at_ctrl_z = ctrl_z_here;
  l.text = std::string_view();
  return true;
}

}  // namespace

bool start_walk(log_walk& walk, int handle, uint64_t file_size, const walk_options& options,
                const walk_start& from) {
  if (!open_text_input_at(walk.input, handle, from.offset, options.read_size, options.raw)) return false;
  walk.options = options;
  walk.at = from;
  // The start holds its layout by value and may be gone soon, while the walk keeps a pointer, so
  // the copy is matched to one of the two lasting layouts by its frequency column.
  walk.layout = from.layout.frequency_column == wide_layout.frequency_column ? &wide_layout : &narrow_layout;
  walk.origin = from.offset;
  walk.file_size = file_size;
  walk.text_ended = false;
  walk.open_end = false;
  walk.done = false;
  // The storage must not be empty, since next_line_in_full grows it by doubling. A walk started
  // again keeps what it has.
  if (walk.pieces.empty()) {
    walk.pieces.resize(4);
    walk.keys.resize(4);
  }
  return true;
}

bool next_line_in_full(log_walk& w, const std::string_view* first) {
  if (w.done) return false;
  log_line& l = w.line;
  l.number = w.at.number;
  l.offset = w.at.offset;
  // Taken before the rules run, because a mode line in this very line may change both; start_of
  // needs the state at the line's start.
  l.layout = w.layout;
  l.data_seen = w.at.data_seen;
  l.ends_at_ctrl_z = false;
  l.raw_length = 0;
  l.crs = nullptr;
  l.cr_runs = 0;
  l.cr_count = 0;
  l.problems = nullptr;
  l.problem_count = 0;
  const bool raw = w.options.raw;
  const rule_settings rules = rules_of(w.options);
  if (raw) w.crs.clear();
  size_t count = 0;
  size_t text_size = 0;
  uint64_t cr_count = 0;
  bool copied = false;
  std::string_view piece;
  if (first != nullptr) piece = *first;
  while (!w.text_ended) {
    if (first != nullptr) {
      first = nullptr;
    } else if (!read_piece(w.input, piece)) {
      w.text_ended = true;
      break;
    }
    if (count == w.pieces.size()) {
      w.pieces.resize(count * 2);
      w.keys.resize(count * 2);
      // The keys of the pieces so far moved with their storage.
      for (size_t i = 0; i < count; ++i) {
        w.pieces[i].key_positions = w.keys[i].positions;
        w.pieces[i].entry_key = w.keys[i].key;
      }
    }
    line_piece& p = w.pieces[count];
    p.key_positions = w.keys[count].positions;
    p.entry_key = w.keys[count].key;
    ++count;
    p.text = piece;
    p.column = text_size;
    p.as_raw = last_piece_as_raw(w.input);
    if (w.options.entries) apply_rules<true>(p, w.layout, w.at.data_seen, rules);
    else apply_rules<false>(p, w.layout, w.at.data_seen, rules);
    if (raw) {
      const cr_run* runs;
      const size_t n = last_piece_crs(w.input, piece, &runs);
      for (size_t k = 0; k < n; ++k) {
        // A run's place is counted within its piece, so the text before the piece is added: place
        // 10 in the second piece becomes 265.
        w.crs.push_back(cr_run{static_cast<uint32_t>(runs[k].place + text_size), runs[k].count});
        cr_count += runs[k].count;
      }
    }
    text_size += piece.size();
    const bool line_feed = piece.back() == '\n';
    // The next read overwrites this piece: a line of several is kept whole here.
    if (copied || !line_feed) {
      if (!copied) w.copy.clear();
      w.copy.append(piece);
      copied = true;
    }
    if (line_feed) break;
  }
  if (count == 0) {
    if (!trailing_line(w, l)) {
      w.done = true;
      return false;
    }
    w.done = true;
  } else {
    if (copied) {
      l.text = w.copy;
      // Done once the copy is complete, since each append may move its storage and leave earlier
      // views dangling.
      for (size_t i = 0; i < count; ++i)
        w.pieces[i].text = std::string_view(w.copy.data() + w.pieces[i].column, w.pieces[i].text.size());
    } else {
      l.text = piece;
    }
    w.open_end = l.text.back() != '\n';
    if (raw) {
      l.crs = w.crs.data();
      l.cr_runs = w.crs.size();
      l.cr_count = cr_count;
      // For AB, CR, LF the text has 3 characters and one CR was dropped, which makes 4 raw bytes.
      // The next line's offset rests on this sum.
      l.raw_length = text_size + cr_count;
    }
    // A line without a line feed ends the text; a Ctrl-Z there stands right after it.
    l.ends_at_ctrl_z = w.open_end && text_ended_at_ctrl_z(w.input) && !text_input_failed(w.input);
  }
  l.pieces = w.pieces.data();
  l.piece_count = count;
  ++w.at.number;
  w.at.offset += l.raw_length;
  // The step to the next line comes first, but the checks read the record alone, which keeps this
  // line's own offset.
  if (w.options.problems) {
    find_problems(w, l);
    l.problems = w.problems.data();
    l.problem_count = w.problems.size();
  }
  return true;
}

uint64_t raw_column(const log_line& line, size_t t) {
  uint64_t before = 0;
  // A run at place t stands before character t and so counts. With AB, CR, LF the run is at place
  // 2: B is at column 2, the line feed at 2 + 1 + 1 = 4.
  for (size_t k = 0; k < line.cr_runs && line.crs[k].place <= t; ++k) before += line.crs[k].count;
  return t + 1 + before;
}

// Steps on from the last character, so CRs following it are not skipped: after AB in AB, CR, LF
// this gives 3, where raw_column gives 4.
uint64_t raw_column_after(const log_line& line, size_t t) { return t == 0 ? 1 : raw_column(line, t - 1) + 1; }

uint64_t error_column(const log_line& line, size_t i) {
  const line_piece& p = line.pieces[i];
  const std::string_view text = p.text;
  if (p.error == line_error::too_short) return raw_column_after(line, p.column + text_length(text));
  std::string_view field;
  (void)frequency_field(text, *p.layout, &field);
  // The piece keeps just the kind of error, so the token is searched for again; its start is
  // counted from the frequency column.
  const frequency_token token = find_frequency_token(field);
  return raw_column_after(line, p.column + static_cast<size_t>(p.layout->frequency_column) + token.start);
}

void raw_bytes(const log_line& line, std::string& out) {
  out.clear();
  size_t i = 0;
  // Needs the runs in file order: each pass copies the text up to a run's place, then puts the
  // run's CRs back.
  for (size_t k = 0; k < line.cr_runs; ++k) {
    out.append(line.text.substr(i, line.crs[k].place - i));
    i = line.crs[k].place;
    out.append(static_cast<size_t>(line.crs[k].count), '\r');
  }
  out.append(line.text.substr(i));
}

line_end line_end_of(const log_line& line) {
  if (line.text.empty() || line.text.back() != '\n') return line_end::none;
  // Without raw bytes there are no runs, so a CR LF line is then told as LF.
  if (line.cr_runs > 0 && line.crs[line.cr_runs - 1].place == line.text.size() - 1) return line_end::cr_lf;
  return line_end::lf;
}

uint64_t dropped_crs(const log_line& line) {
  // Of three CRs right before the line feed, one belongs to the line end and two count as dropped.
  return line.cr_count - (line_end_of(line) == line_end::cr_lf ? 1 : 0);
}

bool open_tail(tail_lines& tail, int handle, uint64_t offset) {
  tail.handle = handle;
  tail.start = tail.end = 0;
  tail.done = tail.failed = false;
  tail.buffer.resize(1 << 16);
  return io->seek(handle, offset);
}

bool next_tail_line(tail_lines& tail, std::string& line) {
  line.clear();
  for (;;) {
    if (tail.start < tail.end) {
      const char* const from = tail.buffer.data() + tail.start;
      const size_t available = tail.end - tail.start;
      const char* lf = find_mark(from, available, '\n');
      const size_t take = lf != nullptr ? static_cast<size_t>(lf - from) + 1 : available;
      line.append(from, take);
      tail.start += take;
      if (lf != nullptr) return true;
    }
    // A last line without a line feed is handed out once; the next call finds nothing more and
    // returns false.
    if (tail.done) return !line.empty();
    const int64_t n = io->read(tail.handle, tail.buffer.data(), tail.buffer.size());
    if (n <= 0) {
      tail.done = true;
      // What was gathered before a failed read still comes out as a line, so the caller has to
      // look at failed once the lines end.
      tail.failed = n < 0;
      continue;
    }
    tail.start = 0;
    tail.end = static_cast<size_t>(n);
  }
}
