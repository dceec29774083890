#include "run/dry_run.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "alloc/candidate_graph.h"
#include "alloc/scheduler.h"
#include "base/errors.h"
#include "base/file_facts.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/line_rules.h"
#include "logfile/log_entry.h"
#include "logfile/log_reader.h"
#include "logfile/log_walk.h"
#include "run/leftover.h"
#include "run/next_run.h"
#include "run/preview.h"
#include "run/diff_name.h"
#include "run/run.h"

namespace {

constexpr uint64_t context = 3;
constexpr size_t output_chunk = 1 << 20;
// Every so many lines the reading notes where a walk may start again, so that
// the diff reads only the lines it shows and a few before them.
constexpr uint64_t checkpoint_lines = 64;
// What a walk for the diff reads at a time: some checkpoints' worth of lines.
constexpr size_t few_lines = 1 << 14;

// What the run's text mode does to the log's line ends.
struct line_end_counts {
  uint64_t crlf = 0;            // CR LF, written as they are
  uint64_t lf = 0;              // LF alone, written as CR LF
  uint64_t dropped_cr = 0;      // CRs elsewhere in a line, dropped
  bool unterminated = false;    // the last line has no line feed, and gets none
  uint64_t ctrl_z_line = 0;     // the line of the Ctrl-Z that ends the text, 0 for none
  uint64_t after_ctrl_z = 0;    // bytes from the Ctrl-Z on, none of them written
};

// Lines first to end (0-based, end excluded) differ between the log and the run's
// result. Runs are separated by at least one line that is the same.
struct change_run {
  uint64_t first;
  uint64_t end;
};

// A line where a walk may start again.
struct checkpoint {
  uint64_t line;        // 0-based
  uint64_t data_lines;  // the data lines before it
  walk_start from;      // where it starts, with what is in force there
};

// How a line of the log can change in the run's result, two bits a line: not at
// all (quiet); only by its entry's letter over the blank at its one write
// position (plain), or over the byte there that held_bytes keeps (held);
// otherwise as its note says.
enum line_code : uint8_t { quiet = 0, plain = 1, noted = 2, held = 3 };

struct line_note {
  bool text_changes;  // text mode changes the line itself: an LF gains its CR, a CR dropped, a Ctrl-Z, no text at all
  uint32_t count;     // its data lines, whose bytes at their write positions follow in note_bytes
};

// What the dry run learns from its reading of the log: a few bits a line, and
// more only for the lines that may change otherwise than by a letter over a blank.
struct preview {
  line_end_counts ends;
  std::vector<uint8_t> codes;  // four lines a byte
  std::vector<uint8_t> held_bytes;   // of the held lines, in line order
  std::vector<line_note> notes;
  std::vector<uint16_t> note_bytes;  // of the noted lines' data lines: a byte, or no_position
  std::vector<checkpoint> checkpoints;
  uint64_t lines = 0;        // the text's lines, each with a record of the walk
  uint64_t new_lines = 0;    // the lines the run writes: the first ones
  uint64_t data_lines = 0;
  bool moved = false;        // a layout switch moved the write positions of the data lines before it
  const column_layout* write_layout = &narrow_layout;  // in force at the end of the log, where the run writes
  bool ended_at_ctrl_z = false;  // a Ctrl-Z ends the text
  uint64_t text_end = 0;     // where the text ends in the file
};

void put_code(preview& p, uint64_t line, line_code c) {
  if ((line & 3) == 0) p.codes.push_back(0);
  p.codes.back() = static_cast<uint8_t>(p.codes.back() | c << (2 * (line & 3)));
}

line_code code_at(const preview& p, uint64_t line) {
  return static_cast<line_code>(p.codes[line >> 2] >> (2 * (line & 3)) & 3);
}

void count_line_end(line_end_counts& ends, const log_line& line) {
  if (line.ends_at_ctrl_z) {
    ends.ctrl_z_line = line.number;
    ends.dropped_cr += line.cr_count;
    return;
  }
  ends.dropped_cr += dropped_crs(line);
  switch (line_end_of(line)) {
    case line_end::cr_lf: ++ends.crlf; break;
    case line_end::lf: ++ends.lf; break;
    case line_end::none: ends.unterminated = true; break;
  }
}

// The code, the note and the checkpoint of one line, with its write positions as
// the walk took them.
void note_line(preview& p, const log_line& line) {
  const uint64_t index = line.number - 1;
  if (index % checkpoint_lines == 0) p.checkpoints.push_back(checkpoint{index, p.data_lines, start_of(line)});
  const bool text_changes =
      dropped_crs(line) > 0 || line.ends_at_ctrl_z || line.piece_count == 0 || line_end_of(line) == line_end::lf;
  uint32_t data = 0;
  int byte = no_position;  // at the write position of the last data line
  for (size_t i = 0; i < line.piece_count; ++i) {
    const line_piece& piece = line.pieces[i];
    if (piece.mode_line) continue;
    ++data;
    byte = byte_at_position(piece.text, piece.write_pos);
  }
  p.data_lines += data;
  if (!text_changes && data == 0) {
    put_code(p, index, quiet);
  } else if (!text_changes && data == 1 && byte == ' ') {
    put_code(p, index, plain);
  } else if (!text_changes && data == 1 && byte != no_position) {
    put_code(p, index, held);
    p.held_bytes.push_back(static_cast<uint8_t>(byte));
  } else {
    put_code(p, index, noted);
    p.notes.push_back(line_note{text_changes, data});
    for (size_t i = 0; i < line.piece_count; ++i) {
      const line_piece& piece = line.pieces[i];
      if (piece.mode_line) continue;
      p.note_bytes.push_back(byte_at_position(piece.text, piece.write_pos));
    }
  }
}

// The reader hands every line here once it has made its entries.
void on_line(const log_line& line, void* context) {
  preview& p = *static_cast<preview*>(context);
  count_line_end(p.ends, line);
  for (size_t i = 0; i < line.piece_count; ++i)
    if (line.pieces[i].switches_layout) p.moved = line.pieces[i].moves_write_positions;
  note_line(p, line);
  ++p.lines;
  if (line.piece_count > 0) ++p.new_lines;
  p.ended_at_ctrl_z = p.ended_at_ctrl_z || line.ends_at_ctrl_z;
  p.text_end = line.offset + line.raw_length;
}

log_walk walking;

// Where the switch moved the write positions, the lines are noted again in the
// layout the run writes in: the log's second reading, as in the run.
void note_lines_again(preview& p, const std::string& log) {
  p.codes.clear();
  p.held_bytes.clear();
  p.notes.clear();
  p.note_bytes.clear();
  p.checkpoints.clear();
  p.data_lines = 0;
  file_stamp stamp;
  const int handle = io->open_read(log.c_str(), &stamp);
  walk_options options;
  options.entries = false;
  options.raw = true;
  options.write_layout = p.write_layout;
  if (handle < 0) fail(code::disk_io);
  if (!start_walk(walking, handle, stamp.size, options)) {
    (void)io->close(handle);
    fail(code::disk_io);
  }
  walk_log(walking, [&](const log_line& line) {
    note_line(p, line);
    return true;
  });
  const bool failed = text_input_failed(walking.input);
  close_text_input(walking.input);
  if (failed) fail(code::disk_io);
}

void add_changed(std::vector<change_run>& runs, uint64_t line) {
  if (!runs.empty() && runs.back().end == line) ++runs.back().end;
  else runs.push_back({line, line + 1});
}

// Which lines the run changes, from the notes and the letters: a line whose
// letters all fall on the bytes already there, and which text mode leaves as it
// is, stays. The lines of the tail after a Ctrl-Z, which the run drops, follow.
std::vector<change_run> changed_lines(const preview& p, uint64_t old_lines) {
  std::vector<change_run> runs;
  entry_cursor cursor;
  size_t note = 0;
  size_t note_byte = 0;
  size_t held_byte = 0;
  for (uint64_t line = 0; line < p.lines; ++line) {
    bool changed = false;
    switch (code_at(p, line)) {
      case quiet: break;
      case plain: changed = next_entry_letter(cursor) != ' '; break;
      case held: changed = next_entry_letter(cursor) != static_cast<char>(p.held_bytes[held_byte++]); break;
      case noted: {
        const line_note& n = p.notes[note++];
        changed = n.text_changes;
        for (uint32_t k = 0; k < n.count; ++k) {
          const char letter = next_entry_letter(cursor);
          const uint16_t byte = p.note_bytes[note_byte++];
          changed = changed || (byte != no_position && letter != static_cast<char>(byte));
        }
        break;
      }
    }
    if (changed) add_changed(runs, line);
  }
  for (uint64_t line = p.lines; line < old_lines; ++line) add_changed(runs, line);
  return runs;
}

// The lines of the tail after a Ctrl-Z, beyond the rest of the line the Ctrl-Z stands in.
uint64_t lines_after_ctrl_z(const std::string& log, const preview& p) {
  if (!p.ended_at_ctrl_z) return 0;
  file_stamp stamp;
  const int handle = io->open_read(log.c_str(), &stamp);
  if (handle < 0) fail(code::disk_io);
  tail_lines tail;
  const bool opened = open_tail(tail, handle, p.text_end);
  std::string line;
  uint64_t lines = 0;
  while (opened && next_tail_line(tail, line)) ++lines;
  (void)io->close(handle);
  if (!opened || tail.failed || lines == 0) fail(code::disk_io);
  return lines - 1;
}

// The log's lines from where the walk stands, each with its bytes as the log
// holds them and as the run writes them, line end included.
struct diff_source {
  int handle = -1;
  const preview* p = nullptr;
  bool walking = false;  // a walk is under way on the handle
  uint64_t next = 0;     // the line given next
  entry_cursor cursor;
  tail_lines tail;
  std::string raw;
  std::string old_line;
  std::string new_line;
  bool has_new = false;
};

// A line of the text, both ways: each data line's letter at its write position.
void take_line(diff_source& s, const log_line& l) {
  raw_bytes(l, s.old_line);
  if (l.ends_at_ctrl_z) {
    // The rest of the line follows the text, from its Ctrl-Z on.
    if (!open_tail(s.tail, s.handle, s.p->text_end) || !next_tail_line(s.tail, s.raw)) fail(code::disk_io);
    s.old_line += s.raw;
  }
  s.has_new = l.piece_count > 0;
  std::string& out = s.new_line;
  out.clear();
  for (size_t i = 0; i < l.piece_count; ++i) {
    const line_piece& piece = l.pieces[i];
    if (piece.mode_line) {
      append_written(out, piece.text, -1, ' ');
      continue;
    }
    if (at_end(s.cursor)) fail(code::file_node_inconsistency);
    const char letter = next_entry_letter(s.cursor);
    append_written(out, piece.text, piece.write_pos, letter);
  }
}

// A line of the tail after a Ctrl-Z, which the run drops.
void take_tail_line(diff_source& s) {
  if (!next_tail_line(s.tail, s.old_line)) fail(code::file_node_inconsistency);
  s.has_new = false;
}

// The last checkpoint at or before line.
const checkpoint& checkpoint_before(const preview& p, uint64_t line) {
  const auto after = std::upper_bound(p.checkpoints.begin(), p.checkpoints.end(), line,
                                      [](uint64_t l, const checkpoint& c) { return l < c.line; });
  return *(after - 1);
}

// Walks again from the checkpoint, its entries passed.
void walk_from(diff_source& s, const checkpoint& c) {
  walk_options options;
  options.raw = true;
  options.write_layout = s.p->write_layout;
  options.read_size = few_lines;
  if (!start_walk(walking, s.handle, 0, options, c.from)) fail(code::disk_io);
  s.walking = true;
  s.next = c.line;
  while (s.cursor.line < c.data_lines) (void)next_entry(s.cursor);
}

void flush_output(std::string& out) {
  std::fwrite(out.data(), 1, out.size(), stdout);
  out.clear();
}

void append_number(std::string& out, uint64_t n) { out += std::to_string(n); }

// A hunk header's range as diff writes it: the first line and the count, the
// count left out when it is 1, and the line before the range when it is empty.
void append_range(std::string& out, uint64_t start, uint64_t count) {
  if (count == 0) {
    append_number(out, start);
    out += ",0";
    return;
  }
  append_number(out, start + 1);
  if (count != 1) {
    out += ',';
    append_number(out, count);
  }
}

// A line of the diff: its bytes as they are, a CR before its line feed included,
// so that patch makes exactly these bytes; one without a line feed gets diff's
// note for it.
void append_line(std::string& out, char mark, const std::string& line) {
  out += mark;
  out += line;
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

// The two header lines of the diff, both naming the log.
std::string diff_header(const std::string& log) {
  return "--- " + diff_name(log) + "\n+++ " + diff_name(log) + "\n";
}

// A hunk: the log's lines start to old_end, of which the run writes those up to
// new_end, around the change runs first to last.
struct hunk {
  uint64_t start;
  uint64_t old_end;
  uint64_t new_end;
  size_t first;
  size_t last;
};

std::vector<hunk> hunks_of(const preview& p, const std::vector<change_run>& runs, uint64_t old_lines) {
  std::vector<hunk> hunks;
  for (size_t first = 0; first < runs.size();) {
    size_t last = first;
    while (last + 1 < runs.size() && runs[last + 1].first - runs[last].end <= 2 * context) ++last;
    const uint64_t start = runs[first].first > context ? runs[first].first - context : 0;
    const uint64_t old_end = std::min(old_lines, runs[last].end + context);
    // The lines the run would not write are the log's last ones.
    hunks.push_back(hunk{start, old_end, std::min(p.new_lines, old_end), first, last});
    first = last + 1;
  }
  return hunks;
}

// The diff as the lines come: a run of changed lines goes out as all its old
// lines, then all its new ones, so that only the new lines of one run are held.
struct diff_writer {
  const std::vector<change_run>* runs;
  std::vector<hunk> hunks;
  size_t at = 0;   // the hunk being written
  size_t run = 0;  // its run being written, or the next one
  std::string out;
  std::string new_lines;
};

// Takes the line of the source given last, line; false once the hunk it ends is
// the last one, or the next hunk starts past a checkpoint ahead.
bool write_line(diff_writer& d, const diff_source& s, uint64_t line) {
  const hunk& h = d.hunks[d.at];
  if (line < h.start) return true;
  if (line == h.start) {
    d.out += "@@ -";
    append_range(d.out, h.start, h.old_end - h.start);
    d.out += " +";
    append_range(d.out, h.start, h.new_end - h.start);
    d.out += " @@\n";
    d.run = h.first;
  }
  const std::vector<change_run>& runs = *d.runs;
  if (d.run <= h.last && line >= runs[d.run].first) {
    append_line(d.out, '-', s.old_line);
    if (s.has_new) append_line(d.new_lines, '+', s.new_line);
    if (line + 1 == runs[d.run].end) {
      d.out += d.new_lines;
      d.new_lines.clear();
      ++d.run;
    }
  } else {
    append_line(d.out, ' ', s.old_line);
  }
  if (d.out.size() >= output_chunk) flush_output(d.out);
  if (line + 1 < h.old_end) return true;
  if (++d.at == d.hunks.size()) return false;
  return checkpoint_before(*s.p, std::min(d.hunks[d.at].start, s.p->lines - 1)).line <= line + 1;
}

// The diff, read where it shows the log: from the checkpoint before each hunk.
void write_diff(const std::string& log, const preview& p, const std::vector<change_run>& runs,
                uint64_t old_lines, const file_stamp& as_read) {
  if (runs.empty()) return;
  file_stamp stamp;
  diff_source s;
  s.p = &p;
  s.handle = io->open_read(log.c_str(), &stamp);
  if (s.handle < 0) fail(code::disk_io);
  // The lines are read again where the diff shows them: they must be the lines
  // the letters were given for.
  if (!same_file_unchanged(as_read, stamp)) {
    (void)io->close(s.handle);
    fail(code::file_node_inconsistency);
  }
  use_binary_standard_output();
  diff_writer d;
  d.runs = &runs;
  d.hunks = hunks_of(p, runs, old_lines);
  d.out = diff_header(log);
  while (d.at < d.hunks.size()) {
    const checkpoint& c = checkpoint_before(p, std::min(d.hunks[d.at].start, p.lines - 1));
    if (!s.walking || c.line > s.next) walk_from(s, c);
    bool go_on = true;
    if (s.next < p.lines)
      walk_log(walking, [&](const log_line& l) {
        take_line(s, l);
        go_on = write_line(d, s, s.next++);
        return go_on;
      });
    if (s.next < p.lines && go_on) fail(code::file_node_inconsistency);
    while (go_on && s.next >= p.lines && s.next < old_lines) {
      take_tail_line(s);
      go_on = write_line(d, s, s.next++);
    }
  }
  flush_output(d.out);
  const bool failed = text_input_failed(walking.input) || s.tail.failed;
  if (s.walking) close_text_input(walking.input);
  else (void)io->close(s.handle);
  if (failed) fail(code::disk_io);
  finish_standard_output();
}

constexpr uint64_t blanks_named = 10;

struct group_counts {
  uint64_t entries = 0;
  uint64_t lettered = 0;
  uint32_t letters = 0;  // one bit for each letter given
  std::string blanks;    // the first blanks, a line each, with why
};

// Why an entry gets a blank, from its key: no letter in it at all, or each of
// its letters given to another entry of the group.
std::string blank_reason(std::string_view key) {
  uint32_t letters = 0;
  for (const char c : key)
    if (letter_index(c) >= 0) letters |= 1u << letter_index(c);
  if (letters == 0) return "no letter in its key";
  std::string named;
  for (int letter = 0; letter < letter_count; ++letter)
    if ((letters >> letter & 1) != 0) named += std::string(named.empty() ? "" : " ") + letter_char(letter);
  return std::popcount(letters) == 1 ? "its one letter, " + named + ", went to another entry"
                                     : "each of its letters, " + named + ", went to another entry";
}

// The blanks of a group: the first ones named, the rest counted.
std::string blank_lines(const group_counts& g) {
  const uint64_t blanks = g.entries - g.lettered;
  if (settings.key_length == 0 || blanks <= blanks_named) return g.blanks;
  return g.blanks + "  and " + std::to_string(blanks - blanks_named) + " more\n";
}

std::string group_line(std::string_view name, const group_counts& g) {
  const int free = letter_count - std::popcount(g.letters);
  std::string out = std::string(name) + ": " + plural(g.entries, "entry", "entries") + ", " +
                    std::to_string(g.lettered) + " lettered, " + plural(g.entries - g.lettered, "blank", "blanks") +
                    ", " + plural(static_cast<uint64_t>(free), "letter", "letters") + " left free";
  for (int letter = 0, shown = 0; letter < letter_count; ++letter) {
    if ((g.letters >> letter & 1) != 0) continue;
    out += shown++ == 0 ? ": " : " ";
    out += letter_char(letter);
  }
  return out + "\n" + blank_lines(g);
}

// Each group's counts and letters, and its first blanks named with their line,
// key and why, read again from the log where there are blanks.
std::string groups_summary(const std::string& log) {
  group_counts bands[band_total];
  group_counts whole;
  for (entry_cursor c; !at_end(c);) {
    const entry_ref e = next_entry(c);
    const char letter = entry_letter(e);
    for (group_counts* g : {&bands[e.band], &whole}) {
      ++g->entries;
      if (letter != ' ') {
        ++g->lettered;
        g->letters |= 1u << letter_index(letter);
      }
    }
  }
  // Without a key every entry gets a blank, which one line says.
  const std::string no_key = settings.key_length == 0 && whole.entries != 0 ? "  every entry: -R names no key\n" : "";
  if (whole.lettered < whole.entries && settings.key_length != 0) {
    entry_cursor c;
    uint64_t named[band_total] = {};
    uint64_t named_whole = 0;
    (void)walk_data_pieces(log, nullptr, false, [&](const log_line& line, const line_piece& piece) {
      if (at_end(c) || next_entry_letter(c) != ' ') return;
      group_counts& g = settings.all_bands ? whole : bands[piece.band];
      uint64_t& n = settings.all_bands ? named_whole : named[piece.band];
      if (n++ >= blanks_named) return;
      const std::string key = key_as_typed(piece.text, piece.key_positions);
      g.blanks += "  line " + std::to_string(line.number) + ", key \"" + key + "\": " + blank_reason(key) + "\n";
    });
  }
  if (settings.all_bands) return group_line(group_name(0), whole) + no_key;
  if (whole.entries == 0) return "no entries\n";
  std::string out;
  for (int b = 0; b < band_total; ++b)
    if (bands[b].entries != 0) out += group_line(group_name(b), bands[b]);
  return out + no_key;
}

std::string line_ends_summary(const line_end_counts& ends) {
  std::string out = "line ends: " + plural(ends.crlf, "CR LF", "CR LFs") + " kept, " +
                    plural(ends.lf, "LF", "LFs") + " alone written as CR LF";
  if (ends.dropped_cr != 0) out += ", " + plural(ends.dropped_cr, "CR", "CRs") + " inside lines dropped";
  if (ends.unterminated) out += ", the last line stays without a line end";
  if (ends.ctrl_z_line != 0)
    out += ", " + plural(ends.after_ctrl_z, "byte", "bytes") + " from the Ctrl-Z in line " +
           std::to_string(ends.ctrl_z_line) + " on dropped";
  return out + "\n";
}

// What a second run over the result does otherwise: the lines the check warns of.
std::string next_run_summary(const std::vector<next_run_change>& changes) {
  if (changes.empty()) return {};
  const next_run_change& first = changes.front();
  if (first.error != line_error::none)
    return "next run: the letters written leave " + plural(changes.size(), "line", "lines") +
           " without a band: a second run stops with code " + std::to_string(code_number(code_of(first.error))) +
           " at line " + std::to_string(first.line) + " (--check shows where)\n";
  uint64_t band = 0, key = 0, other = 0;
  for (const next_run_change& c : changes) ++(c.band_changed ? band : c.key_changed ? key : other);
  std::string why;
  const auto add = [&](uint64_t n, const std::string& what) {
    if (n == 0) return;
    why += why.empty() ? ": " : ", ";
    why += std::to_string(n) + " for " + what;
  };
  add(band, "the band the letter gives them");
  add(key, "the key the letter gives them");
  add(other, "the keys of other lines");
  return "next run: a second run over the result writes another letter or a blank in " +
         plural(changes.size(), "line", "lines") + why + " (--check shows where)\n";
}

// What becomes of the backup, and the status the run ends with for it.
std::string backup_summary(const log_place& place, int* status) {
  const std::string backup = join_path(place, backup_name(place.name));
  file_stamp stamp;
  *status = 0;
  switch (look_at_backup(backup, &stamp)) {
    case backup_state::none:
      return "backup: " + backup + " does not exist; the log as read would become it\n";
    case backup_state::regular:
      break;
    case backup_state::other:
      *status = 255;
      return "backup: " + backup + " is not a regular file; the log as read would stay under " +
             join_path(place, temporary_name) + " and the run end with status 255\n";
  }
  char when[32] = "";
  const std::time_t t = static_cast<std::time_t>(stamp.modified_ns / 1000000000);
  if (const std::tm* local = std::localtime(&t)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", local);
  return "backup: " + backup + " exists (" + plural(stamp.size, "byte", "bytes") + ", modified " + when +
         ") and would be kept; the log as read would be deleted\n";
}

void say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string headline(const std::string& log) { return log + ": a dry run, no file changed\n"; }

// Where the run would stop before it changes a file, for a reason the files
// beside the log give: the summary says why, then the run's own message ends the
// dry run.
[[noreturn]] void stop_as_the_run(const std::string& log, const std::string& why, code c) {
  say(headline(log) + why + "\n");
  fail(c);
}

}  // namespace

int dry_run() {
  log_place place;
  if (!settle_log_path(&place)) fail(code::file_missing);
  const std::string log = log_path(place);
  const std::string temporary = join_path(place, temporary_name);
  // A log named like a backup would be its own backup: the run refuses it before
  // it opens anything.
  if (is_backup_name(place.name))
    stop_as_the_run(log,
                    "the log is named like a backup, its own backup name: a run refuses it" +
                        code_words(code::file_name),
                    code::file_name);
  file_stamp stamp;
  const int probe = io->open_read(log.c_str(), &stamp);
  if (probe < 0) {
    const std::string note = leftover_words(place, look_at_leftover(place));
    stop_as_the_run(log,
                    !note.empty() ? note
                                  : log + " cannot be opened as a file: a run stops there" +
                                        code_words(code::file_missing),
                    code::file_missing);
  }
  (void)io->close(probe);
  const refusal_seen refused = look_for_refusal(place);
  if (!refused.name.empty() && !refused.at_rename)
    stop_as_the_run(log, refused.name + ": " + refused.why, code::disk_io);

  reset_tables();
  preview p;
  const line_observer observer{on_line, &p};
  file_stamp as_read;
  p.write_layout = read_log(log.c_str(), &as_read, &observer);
  allocate_all();
  // The run's first rename would find the name taken.
  if (name_taken(temporary.c_str()))
    stop_as_the_run(log,
                    temporary + " stands beside the log, left by a run that stopped: a run reads the log, "
                                "then stops and changes nothing" + code_words(code::disk_io) + "; " +
                        leftover_words(place, look_at_leftover(place)),
                    code::disk_io);
  if (!refused.name.empty()) stop_as_the_run(log, refused.name + ": " + refused.why, code::disk_io);
  if (p.moved) note_lines_again(p, log);
  if (p.ended_at_ctrl_z) p.ends.after_ctrl_z = as_read.size - p.text_end;
  const uint64_t old_lines = p.lines + lines_after_ctrl_z(log, p);
  const std::vector<change_run> runs = changed_lines(p, old_lines);
  write_diff(log, p, runs, old_lines, as_read);

  int status = 0;
  std::string out = headline(log);
  out += groups_summary(log);
  out += line_ends_summary(p.ends);
  // The second run's allocation takes the tables' place: after the groups.
  out += next_run_summary(next_run_changes(log));
  out += backup_summary(place, &status);
  say(out);
  return status;
}
