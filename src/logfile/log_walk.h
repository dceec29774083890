// The one walk over a log. Every reader of the log goes through it line by line:
// the run's reading (the entries and the new log), the rewrite where there are no
// unnamed files, the dry run (its diff and its summary) and the check (its report
// lines); each takes from a line's record what it needs and walks no pieces of its
// own.
//
// A line is a physical line of the file: its bytes up to and including its line
// feed. Its record holds its number (from 1), where it starts in the file, its
// text as the program's text mode makes it (every CR dropped, nothing from a
// Ctrl-Z on: logfile/text_file.h), the places of the CRs text mode dropped, so
// that its raw bytes and the raw column of each character follow, and its pieces:
// text mode cuts a line of more than 255 characters into pieces, each a mode line
// or a data line of its own. A data line's piece carries what the rules of
// logfile/line_rules.h make of it: the layout in force, the write position, the
// key's positions and characters, the band or the error a run stops on. With
// problems asked for, the record lists every problem the check reports, each at
// its column in the raw line, in the order the walk meets them.
//
// The walk reads the text once, through read_piece, or, for the common lines of a
// walk without raw bytes or problems, in batches of them (take_common_lines), each
// line taken straight from the scan's marks. A line that is one piece, as nearly
// every line is, is handed out where it lies in the text input's buffer; only a
// line of several pieces is copied, into memory the walk keeps for the next one.
// Always: with walk_options::raw, the records' raw bytes, one line after another,
// are the file's bytes from where the walk started to the end of the text. The
// text ends at the end of the file, or at a Ctrl-Z in the last line (which then
// ends at it); past the last line feed a line may hold only CRs, or be the
// Ctrl-Z alone, and then has no piece (such a line comes with walk_options::raw
// only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "logfile/line_rules.h"
#include "logfile/text_file.h"

struct line_piece {
  std::string_view text;  // as read: a line feed only at its end
  size_t column;          // where it starts in the line's text: 0, 255, 510, ...
  bool as_raw;            // its own bytes in the file, with a CR LF (last_piece_as_raw)
  bool mode_line;         // no entry
  bool switches_layout;   // a long mode line met while the narrow layout is in force
  bool after_data;        // that switch comes after data lines, read in the narrow layout
  // That switch moves the write positions the walk gave the data lines before it:
  // they were taken in the layout in force where each stands (no write layout),
  // and the write specifier follows the layout. A run writes their letters at
  // the positions the layout in force at the end of the log gives.
  bool moves_write_positions;
  // A data line:
  const column_layout* layout;         // in force (narrow_layout or wide_layout): key and band are read in it
  int16_t write_pos;                   // in the write layout (write_position), -1 for none
  // The key, in memory of the walk's, so that a piece itself may stay in registers:
  int16_t* key_positions;              // in specifier order
  char* entry_key;                     // the last specifier's character first (read_key)
  uint8_t band;                        // when error is none
  line_error error;
};

// What the check reports, each kind at one column of the raw line.
enum class problem_kind : uint8_t {
  too_short,             // error: the line does not reach past the frequency column (code 21)
  no_band,               // error: the frequency field names no band (code 22)
  letter_column_held,    // the write position holds other than a blank or a letter
  key_without_letter,    // the key holds no letter: the entry gets a blank
  letter_changes_band,   // what a run writes there makes the next run read another band, or none
  letter_changes_key,    // what a run writes there makes the next run read another key
  line_in_pieces,        // longer than 255: read in pieces
  layout_switch,         // a long mode line after data lines, which were read in the narrow layout
  text_after_ctrl_z,     // the Ctrl-Z that ends the text has bytes after it
  cr_in_line,            // a CR other than the one of a CR LF line end, which a run drops
};

struct line_problem {
  problem_kind kind;
  uint32_t piece;   // the piece it concerns, for the kinds of a piece
  uint64_t column;  // in the raw line, from 1
  int band_after;   // letter_changes_band: the band the next run reads, -1 for none
};

// The fields said to come with walk_options::raw or ::problems hold nothing
// meaningful in a walk without them.
struct log_line {
  uint64_t number = 0;  // from 1
  uint64_t offset = 0;  // of its first byte in the file (raw only)
  // What is in force where the line starts (raw only): the layout, and whether a
  // data line stood before it.
  const column_layout* layout = &narrow_layout;
  bool data_seen = false;
  // The text: its pieces one after another, the line feed at the end when the
  // line has one.
  std::string_view text;
  // Where text mode dropped CRs: runs in file order, each at the place in text of
  // the byte its CRs stood before (text's size for after its last character).
  const cr_run* crs = nullptr;
  size_t cr_runs = 0;
  uint64_t cr_count = 0;  // the CRs of all runs
  uint64_t raw_length = 0;  // its bytes in the file, up to the Ctrl-Z of a cut line
  bool ends_at_ctrl_z = false;  // the Ctrl-Z that ends the text stands in this line, at raw_length (raw only)
  const line_piece* pieces = nullptr;
  size_t piece_count = 0;
  const line_problem* problems = nullptr;  // with walk_options::problems only
  size_t problem_count = 0;
};

struct walk_options {
  bool entries = true;    // the keys and bands of data lines
  bool raw = false;       // the CRs text mode dropped, and where each line lies in the file
  bool problems = false;  // every problem the check reports, with its raw column
  // The layout write positions are taken in, the one in force at the end of the
  // log; null for the layout in force at each line.
  const column_layout* write_layout = nullptr;
  // For a walk that wants a few lines only: the most one read of the file asks
  // for (open_text_input_at); 0 for the text input's own.
  size_t read_size = 0;
};

// Where a walk may start again: at the start of a line, with what was in force
// there.
struct walk_start {
  uint64_t offset = 0;
  uint64_t number = 1;
  column_layout layout = narrow_layout;
  bool data_seen = false;  // a data line stood before it
};

// Where a piece's key is kept.
struct piece_key {
  int16_t positions[max_key_length];
  char key[max_key_length];
};

struct log_walk {
  // The reader of the log's text, the walk's own.
  text_input input;
  walk_options options;
  walk_start at;            // the next line (its offset with walk_options::raw only)
  const column_layout* layout = &narrow_layout;  // in force: at.layout
  uint64_t origin = 0;      // where the walk started in the file
  uint64_t file_size = 0;
  bool text_ended = false;
  bool open_end = false;    // the last line handed out has no line feed
  bool done = false;
  log_line line;
  // What a line record points into, kept from line to line.
  std::vector<line_piece> pieces;
  std::vector<piece_key> keys;  // one for each of pieces
  std::string copy;
  std::vector<cr_run> crs;
  std::vector<line_problem> problems;
};

// Starts a walk over the text of the open file handle, of file_size bytes, from
// the start of the file or from a line where a walk passed before (an offset and
// the state walk_position gave there), through the walk's own text input
// (walk.input, logfile/text_file.h). False when the file cannot be read from there.
bool start_walk(log_walk& walk, int handle, uint64_t file_size, const walk_options& options,
                const walk_start& from = walk_start{});

// What the rules of a line take from the settings, which no walk changes.
struct rule_settings {
  key_reading key;
  column_spec write_spec;
  const column_layout* write_layout;  // as in walk_options
};

inline rule_settings rules_of(const walk_options& options) {
  return rule_settings{key_reading_of(settings.key_specs, settings.key_length), settings.write_spec,
                       options.write_layout};
}

// The rules of one piece as it is read, with what is in force where it stands:
// a mode line may switch the layout, a data line gets its key (with entries),
// its band and its write position (in write_layout, or the layout in force).
// Always inline: in the walk's loop over the common lines it is the body of the
// loop, and the compiler's own choice to call it there flips with the size of
// the functions around it (bench/RESULTS.md).
template <bool entries>
[[gnu::always_inline]] inline void apply_rules(line_piece& p, const column_layout*& layout, bool& data_seen,
                                               const rule_settings& r) {
  const std::string_view text = p.text;
  p.mode_line = is_mode_line(text);
  if (p.mode_line) {
    const column_layout* const after = layout_after(text, layout);
    p.switches_layout = after->frequency_column != layout->frequency_column;
    if (p.switches_layout) {
      layout = after;
      p.after_data = data_seen;
      p.moves_write_positions =
          data_seen && r.write_layout == nullptr && write_position_follows_layout(r.write_spec);
    }
    return;
  }
  p.switches_layout = false;
  data_seen = true;
  p.layout = layout;
  // A plain position looks at no layout: the write layout is looked up only for
  // a position that needs one.
  const column_layout& write_layout =
      is_plain_position(r.write_spec) || r.write_layout == nullptr ? *layout : *r.write_layout;
  p.write_pos = static_cast<int16_t>(write_position(text, r.write_spec, write_layout));
  if constexpr (entries) {
    read_key(text, r.key, *layout, p.key_positions, p.entry_key);
    p.error = read_band(text, *layout, &p.band);
  } else {
    p.error = line_error::none;
    p.band = 0;
  }
}

// The next line into walk.line, from its first piece when that is read already;
// false at the end of the text. Every line goes this way but the common one, a
// line of one piece in a walk without raw bytes or problems.
bool next_line_in_full(log_walk& walk, const std::string_view* first);

// How the walk takes the common lines: in batches (take_common_lines), or by
// read_piece one at a time, or every line the full way. Batches where the line
// scan makes them pay, else one at a time; set otherwise only by a test that
// compares the ways, or a measurement.
enum class common_way : uint8_t { batched, by_piece, full };
extern common_way common_line_way;

// The common lines, one piece each, of a walk without raw bytes or problems,
// with what is in force kept at hand; any other line goes the full way. A batch of
// them is taken line by line as the scan marks them, each with the same rules as
// any piece. Ends with false where on_line asks to stop, true at the end of the
// text.
template <bool entries, typename F>
bool walk_common_lines(log_walk& w, F& on_line) {
  const column_layout* layout = w.layout;
  bool data_seen = w.at.data_seen;
  uint64_t number = w.at.number;
  const rule_settings rules = rules_of(w.options);
  piece_key key{};  // whole, for a reader that copies it whole
  line_piece p;
  p.key_positions = key.positions;
  p.entry_key = key.key;
  p.column = 0;
  log_line line;
  line.pieces = &p;
  line.piece_count = 1;
  bool go_on = true;
  // Only a line of the full way can end open, and it is the text's last.
  bool open_end = false;
  std::string_view piece;
  const bool batched = common_line_way == common_way::batched;
  while (go_on) {
    if (batched && take_common_lines(w.input, [&](std::string_view common, bool as_raw) {
          p.text = common;
          p.as_raw = as_raw;
          apply_rules<entries>(p, layout, data_seen, rules);
          line.text = common;
          line.number = number++;
          go_on = on_line(static_cast<const log_line&>(line));
          return go_on;
        }))
      continue;
    if (!read_piece(w.input, piece)) {
      w.text_ended = true;
      break;
    }
    if (piece.back() != '\n') {
      w.layout = layout;
      w.at.data_seen = data_seen;
      w.at.number = number;
      go_on = !next_line_in_full(w, &piece) || on_line(static_cast<const log_line&>(w.line));
      layout = w.layout;
      data_seen = w.at.data_seen;
      number = w.at.number;
      open_end = w.open_end;
      continue;
    }
    p.text = piece;
    p.as_raw = last_piece_as_raw(w.input);
    apply_rules<entries>(p, layout, data_seen, rules);
    line.text = piece;
    line.number = number++;
    go_on = on_line(static_cast<const log_line&>(line));
  }
  w.layout = layout;
  w.at.data_seen = data_seen;
  w.at.number = number;
  w.open_end = open_end;
  return go_on;
}

// The one walk: hands every line from where the walk stands to on_line, which
// returns true to go on; a walk stopped that way goes on from the next line when
// called again.
template <typename F>
void walk_log(log_walk& w, F&& on_line) {
  if (!w.options.raw && !w.options.problems && !w.text_ended && !w.done && common_line_way != common_way::full) {
    const bool go_on = w.options.entries ? walk_common_lines<true>(w, on_line) : walk_common_lines<false>(w, on_line);
    if (!go_on) return;
  }
  while (next_line_in_full(w, nullptr))
    if (!on_line(static_cast<const log_line&>(w.line))) return;
}

// The line after the last one handed out, as start_walk takes it.
inline walk_start walk_position(const log_walk& walk) {
  walk_start at = walk.at;
  at.layout = *walk.layout;
  return at;
}

// The start of a line a walk handed out (raw only), as start_walk takes it: a
// walk from there hands out that line again.
inline walk_start start_of(const log_line& line) {
  return walk_start{line.offset, line.number, *line.layout, line.data_seen};
}

// The layout in force after the last line handed out: at the end of the log, the
// one a run writes every letter in.
inline const column_layout* layout_in_force(const log_walk& walk) { return walk.layout; }

// The column (from 1) in the raw line of the character at place t of its text
// (t may be the text's size: the column after its last character).
uint64_t raw_column(const log_line& line, size_t t);

// The column, from 1, where the error of the line's piece i (too short, or no
// band) stands, as the check reports it: the end of a line too short, the start
// of a frequency that names no band. In the raw line where the walk is raw; in a
// walk without it, the CRs text mode dropped before it are not counted.
uint64_t error_column(const log_line& line, size_t i);

// The column just after the first t characters of the text: where a line that
// ends there is short.
uint64_t raw_column_after(const log_line& line, size_t t);

// The line's bytes as the file holds them (up to the Ctrl-Z of a cut line).
void raw_bytes(const log_line& line, std::string& out);

// How the line ends in the file: with CR LF, with LF alone, or with neither
// (the last line of the text).
enum class line_end : uint8_t { cr_lf, lf, none };
line_end line_end_of(const log_line& line);

// The CRs text mode drops from the line that are not the CR of its CR LF.
uint64_t dropped_crs(const log_line& line);

// The bytes of the file after its text, where a Ctrl-Z ended it, line by line as
// the file holds them (a line feed at the end of each but maybe the last): the
// rest of the cut line first, from its Ctrl-Z on.
struct tail_lines {
  int handle = -1;
  std::vector<char> buffer;
  size_t start = 0;
  size_t end = 0;
  bool done = false;
  bool failed = false;
};

// Starts reading the tail of the open file handle at offset, where the text
// ended; the walk on that handle must have ended. False when it cannot be read
// from there.
bool open_tail(tail_lines& tail, int handle, uint64_t offset);

// The next line of the tail; false at the end of the file. After a failed read the
// lines end early and tail.failed is set.
bool next_tail_line(tail_lines& tail, std::string& line);
