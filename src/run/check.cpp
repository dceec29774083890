#include "run/check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/line_rules.h"
#include "logfile/log_walk.h"
#include "run/leftover.h"
#include "run/next_run.h"
#include "run/preview.h"
#include "run/run.h"

namespace {

// Errors have no such limit; warnings past it are still counted, so the totals stay true.
constexpr uint64_t shown_per_kind = 5;

enum warning_kind {
  overwritten_column,
  key_without_letter,
  letter_in_band,
  letter_in_key,
  line_in_pieces,
  layout_switch,
  text_after_ctrl_z,
  cr_in_line,
  backup_not_regular,
  next_letter_otherwise,
  group_over_letters,
  keys_mostly_without_letter,
  warning_kinds,
};

// How the summary of a kind names the warnings it counts.
constexpr std::string_view kind_names[warning_kinds] = {
    "letter columns holding something other than a blank or a letter",
    "keys without a letter",
    "letter columns in the frequency field",
    "letter columns in the key",
    "lines longer than 255 characters",
    "mode lines switching the layout",
    "text after a Ctrl-Z",
    "CRs inside a line",
    "backup names held by something else",
    "lines a second run letters otherwise",
    "groups with more entries than letters",
    "logs whose keys mostly hold no letter",
};

struct report {
  std::string name;
  uint64_t errors = 0;
  uint64_t warnings[warning_kinds] = {};
  std::string out;
  bool held = false;  // kept until the end, when a second reading may replace it
};

void flush_report(report& r) {
  std::fwrite(r.out.data(), 1, r.out.size(), stdout);
  r.out.clear();
}

void add_line(report& r, uint64_t line, uint64_t column, std::string_view kind, const std::string& text) {
  r.out += r.name;
  if (line != 0) r.out += ':' + std::to_string(line) + ':' + std::to_string(column);
  r.out += ": ";
  r.out.append(kind);
  r.out += ": " + text + "\n";
  // A held report grows past these 65536 bytes, since text already written out could not be taken
  // back.
  if (!r.held && r.out.size() >= (1 << 16)) flush_report(r);
}

void error_at(report& r, uint64_t line, uint64_t column, const std::string& text) {
  ++r.errors;
  add_line(r, line, column, "error", text);
}

// An error of another file than the log, under that file's name.
void error_of(report& r, const std::string& name, const std::string& text) {
  ++r.errors;
  r.out += name + ": error: " + text + "\n";
}

void warning_at(report& r, warning_kind kind, uint64_t line, uint64_t column, const std::string& text) {
  // The count goes up before the comparison: the fifth warning of a kind is written, the sixth
  // only counted.
  if (++r.warnings[kind] <= shown_per_kind) add_line(r, line, column, "warning", text);
}

// A byte as a message shows it.
std::string shown(char c) {
  if (c >= ' ' && c <= '~') return std::string("\"") + c + "\"";
  char hex[8];
  // Without the cast, a byte such as 0xE9 in a signed char would widen to 0xFFFFFFE9 and be cut
  // off in hex.
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(c));
  return std::string("the byte ") + hex;
}

std::string shown_key(const line_piece& p) {
  std::string out(1, '"');
  out += key_as_typed(p.text, p.key_positions);
  out += '"';
  return out;
}

std::string band_name(int band) { return std::string(band_table[band]); }

std::string frequency_problem(const line_piece& p) {
  std::string_view field;
  (void)frequency_field(p.text, *p.layout, &field);
  const frequency_token token = find_frequency_token(field);
  // The digits and dots as the field holds them, beyond the six the reader takes,
  // so that "1200.00" shows whole.
  const size_t end = frequency_token_end(field, token);
  if (end > token.start)
    return "the frequency \"" + std::string(field.substr(token.start, end - token.start)) + "\" names no band";
  if (token.start < field.size() && field[token.start] != '\n')
    return "the frequency field holds " + shown(field[token.start]) + " instead of a band";
  return "the frequency field is empty";
}

void report_problem(report& r, uint64_t file_size, const log_line& l, const line_problem& problem) {
  const line_piece& p = l.pieces[problem.piece];
  const uint64_t n = l.number;
  const uint64_t column = problem.column;
  switch (problem.kind) {
    case problem_kind::too_short:
      error_at(r, n, column,
               "the data line ends before the frequency column " + std::to_string(p.layout->frequency_column + 1) +
                   code_words(code_of(line_error::too_short)));
      break;
    case problem_kind::no_band:
      error_at(r, n, column, frequency_problem(p) + code_words(code_of(line_error::no_band)));
      break;
    case problem_kind::letter_column_held:
      warning_at(r, overwritten_column, n, column,
                 "the letter column holds " + shown(p.text[static_cast<size_t>(p.write_pos)]) +
                     ", which a run overwrites");
      break;
    case problem_kind::key_without_letter:
      warning_at(r, key_without_letter, n, column,
                 "the key " + shown_key(p) + " holds no letter; the entry gets a blank");
      break;
    case problem_kind::letter_changes_band:
    case problem_kind::letter_changes_key:
      // What some letter there could do to the next run: the check warns of what
      // the run's own letters make a second run do instead (report_next_run).
      break;
    case problem_kind::line_in_pieces:
      warning_at(r, line_in_pieces, n, column,
                 "the line has " + std::to_string(l.text.size()) + " characters, more than 255; a run reads it in " +
                     std::to_string(l.piece_count) + " pieces of up to 255, each a line of its own");
      break;
    case problem_kind::layout_switch:
      warning_at(r, layout_switch, n, column,
                 "this mode line is longer than 80 characters and switches to the wide layout; the "
                 "data lines before it were read in the narrow layout");
      break;
    case problem_kind::text_after_ctrl_z: {
      const uint64_t dropped = file_size - l.offset - l.raw_length - 1;
      warning_at(r, text_after_ctrl_z, n, column,
                 plural(dropped, "byte", "bytes") + " after a Ctrl-Z, which ends the log; a run drops them");
      break;
    }
    case problem_kind::cr_in_line:
      warning_at(r, cr_in_line, n, column, "a CR inside the line, which a run drops");
      break;
  }
}

// A letter as a message shows it: in quotes, or "a blank".
std::string letter_shown(char c) { return c == ' ' ? std::string("a blank") : shown(c); }

// Where a second run over the run's result writes otherwise, or stops.
void report_next_run(report& r, const next_run_change& c) {
  const std::string where = c.second_column == c.column ? " there" : " at column " + std::to_string(c.second_column);
  const std::string writes = "once a run writes " + letter_shown(c.first) + " here, the next run ";
  const std::string in_band = "the letter column lies in the frequency field; " + writes;
  if (c.error == line_error::no_band) {
    warning_at(r, letter_in_band, c.line, c.column, in_band + "reads no band and stops" + code_words(code_of(c.error)));
  } else if (c.error == line_error::too_short) {
    warning_at(r, letter_in_band, c.line, c.column,
               in_band + "finds the line too short and stops" + code_words(code_of(c.error)));
  } else if (c.band_changed) {
    warning_at(r, letter_in_band, c.line, c.column,
               in_band + "reads the band " + band_name(c.band_after) + " instead of " + band_name(c.band_before) +
                   " and writes " + letter_shown(c.second) + where);
  } else if (c.key_changed) {
    warning_at(r, letter_in_key, c.line, c.column,
               "the letter column touches the key \"" + c.key_before + "\"; " + writes + "reads the key \"" +
                   c.key_after + "\" and writes " + letter_shown(c.second) + where);
  } else {
    warning_at(r, next_letter_otherwise, c.line, c.column,
               "once a run has written its letters, the next run writes " + letter_shown(c.second) +
                   (c.second_column == c.column ? " here over " + letter_shown(c.first) : where) +
                   ", since the letters written change other lines' keys");
  }
}

// The entries of each allocation group (a band, or the whole log with -A), and
// those whose key holds no letter at all.
struct entry_counts {
  uint64_t of_group[band_total] = {};
  uint64_t total = 0;
  uint64_t without_letter = 0;
};

// The blanks a run must give: a group with more entries than letters, and keys
// that mostly hold no letter, which tells of key columns that miss the calls.
void report_blanks(report& r, const entry_counts& counts) {
  for (int b = 0; b < band_total; ++b) {
    const uint64_t n = counts.of_group[b];
    if (n <= letter_count) continue;
    const std::string group = group_name(b);
    // One a group, at most one a band: each shown.
    ++r.warnings[group_over_letters];
    add_line(r, 0, 0, "warning",
               group + " has " + std::to_string(n) + " entries for " + std::to_string(letter_count) +
                   " letters: at least " + std::to_string(n - letter_count) + " of them get a blank");
  }
  if (counts.total != 0 && 2 * counts.without_letter > counts.total)
    warning_at(r, keys_mostly_without_letter, 0, 0,
               std::to_string(counts.without_letter) + " of " + std::to_string(counts.total) +
                   " entries hold no letter in their key: the key's columns are probably wrong (-R names them)");
}

// Where the report stood before the lines of the log: a second reading starts
// again from there.
struct report_mark {
  // Only the length of the text is kept, so a mark holds good only while nothing is flushed after
  // it.
  size_t out;
  uint64_t errors;
  uint64_t warnings[warning_kinds];
};

report_mark mark_of(const report& r) {
  report_mark m{r.out.size(), r.errors, {}};
  std::copy(std::begin(r.warnings), std::end(r.warnings), std::begin(m.warnings));
  return m;
}

// Cuts off what was added since the mark. Had the buffer been flushed in between, resize would
// fill it up with zero bytes instead, which is why the report must be held.
void back_to(report& r, const report_mark& m) {
  r.out.resize(m.out);
  r.errors = m.errors;
  std::copy(std::begin(m.warnings), std::end(m.warnings), std::begin(r.warnings));
}

// The state of the walk, shared by both readings; they must follow one another, never overlap.
log_walk checking;

// One reading of the log, every problem of a line in column order. True when a
// long mode line after data lines moved the write positions of the lines before
// it, which were then taken in the wrong layout; the layout in force at the end
// of the log, where a run writes, goes to layout_at_end.
bool check_lines(report& r, const std::string& log, const column_layout* write_layout,
                 const column_layout** layout_at_end, const std::vector<next_run_change>& next,
                 entry_counts& counts) {
  counts = entry_counts{};
  file_stamp stamp;
  const int handle = io->open_read(log.c_str(), &stamp);
  walk_options options;
  options.raw = true;
  options.problems = true;
  options.write_layout = write_layout;
  if (handle < 0 || !start_walk(checking, handle, stamp.size, options)) {
    if (handle >= 0) (void)io->close(handle);
    error_at(r, 0, 0, "the log cannot be opened as a file" + code_words(code::file_missing));
    return false;
  }
  bool moved = false;
  // A line's reports in column order: its problems, and what the run's letters
  // make a second run do there, from next.
  struct item {
    uint64_t column;
    const line_problem* problem;
    const next_run_change* change;
  };
  std::vector<item> items;
  size_t next_at = 0;
  walk_log(checking, [&](const log_line& l) {
    items.clear();
    for (size_t i = 0; i < l.problem_count; ++i) {
      const line_problem& problem = l.problems[i];
      // A switch that moves write positions comes after data lines, as every
      // switch the check warns of.
      moved = moved || (problem.kind == problem_kind::layout_switch && l.pieces[problem.piece].moves_write_positions);
      items.push_back(item{problem.column, &problem, nullptr});
    }
    for (size_t i = 0; i < l.piece_count; ++i) {
      const line_piece& piece = l.pieces[i];
      if (piece.mode_line || piece.error != line_error::none) continue;
      ++counts.of_group[settings.all_bands ? 0 : piece.band];
      ++counts.total;
    }
    for (size_t i = 0; i < l.problem_count; ++i)
      counts.without_letter += l.problems[i].kind == problem_kind::key_without_letter &&
                               l.pieces[l.problems[i].piece].error == line_error::none;
    for (; next_at < next.size() && next[next_at].line == l.number; ++next_at)
      items.push_back(item{next[next_at].column, nullptr, &next[next_at]});
    std::stable_sort(items.begin(), items.end(), [](const item& a, const item& b) { return a.column < b.column; });
    for (const item& i : items) {
      if (i.problem != nullptr) report_problem(r, checking.file_size, l, *i.problem);
      else report_next_run(r, *i.change);
    }
    return true;
  });
  const bool failed = text_input_failed(checking.input);
  *layout_at_end = layout_in_force(checking);
  close_text_input(checking.input);
  if (failed) error_at(r, 0, 0, "a read of the log failed" + code_words(code::disk_io));
  return moved;
}

}  // namespace

int check_log() {
  report r;
  log_place place;
  const bool settled = settle_log_path(&place);
  r.name = log_path(place);
  const std::string temporary = join_path(place, temporary_name);
  if (is_backup_name(place.name))
    error_at(r, 0, 0,
             "the log is named like a backup, its own backup name; a run refuses it" + code_words(code::file_name));
  const leftover_state left = settled ? look_at_leftover(place) : leftover_state{};
  const std::string note = leftover_words(place, left);
  if (!settled) {
    error_at(r, 0, 0, "the log cannot be opened as a file" + code_words(code::file_missing));
  } else if (left.temporary != temporary_holds::nothing && left.log == log_name_holds::nothing) {
    error_at(r, 0, 0, "the log cannot be opened as a file" + code_words(code::file_missing));
    add_line(r, 0, 0, "note", note);
  } else {
    if (left.temporary != temporary_holds::nothing) {
      error_at(r, 0, 0, temporary + " stands beside the log, left by a run that stopped; a run changes "
                        "nothing until it is moved away" + code_words(code::disk_io));
      add_line(r, 0, 0, "note", note);
    }
    const refusal_seen refused = look_for_refusal(place);
    if (!refused.name.empty()) error_of(r, refused.name, refused.why);
    const std::string backup = join_path(place, backup_name(place.name));
    file_stamp stamp;
    if (!is_backup_name(place.name) && look_at_backup(backup, &stamp) == backup_state::other)
      warning_at(r, backup_not_regular, 0, 0,
                 backup + " is not a regular file; a run keeps the log as read under " + temporary +
                     " and ends with status 255");
    // Where the write positions may move with the layout, the report waits for the
    // end of the log, which tells in which layout a run writes.
    r.held = write_position_follows_layout(settings.write_spec);
    const report_mark before_lines = mark_of(r);
    // What the run's letters make a second run do, where the run gets as far as
    // writing them.
    const std::vector<next_run_change> next = left.temporary == temporary_holds::nothing && refused.name.empty()
                                                  ? next_run_changes(r.name)
                                                  : std::vector<next_run_change>{};
    const column_layout* layout_at_end = nullptr;
    entry_counts counts;
    if (check_lines(r, r.name, nullptr, &layout_at_end, next, counts)) {
      back_to(r, before_lines);
      (void)check_lines(r, r.name, layout_at_end, &layout_at_end, next, counts);
    }
    report_blanks(r, counts);
    r.held = false;
  }
  uint64_t warnings = 0;
  for (int k = 0; k < warning_kinds; ++k) {
    warnings += r.warnings[k];
    if (k != group_over_letters && r.warnings[k] > shown_per_kind)
      add_line(r, 0, 0, "warning",
               std::to_string(r.warnings[k] - shown_per_kind) + " more " + std::string(kind_names[k]) +
                   " not shown");
  }
  r.out += r.name + ": " + plural(r.errors, "error", "errors") + ", " + plural(warnings, "warning", "warnings") + "\n";
  flush_report(r);
  finish_standard_output();
  return r.errors != 0 ? 1 : 0;
}
