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
#include "logfile/log_entry.h"
#include "logfile/log_reader.h"
#include "logfile/log_rewriter.h"
#include "logfile/text_file.h"
#include "run/diff_name.h"
#include "run/log_view.h"
#include "run/run.h"

namespace {

constexpr uint64_t context = 3;
constexpr size_t output_chunk = 1 << 20;

// Lines first to end (0-based, end excluded) differ between the log and the run's
// result. Runs are separated by at least one line that is the same.
struct change_run {
  uint64_t first;
  uint64_t end;
};

// What the run's text mode does to the log's line ends.
struct line_end_counts {
  uint64_t crlf = 0;            // CR LF, written as they are
  uint64_t lf = 0;              // LF alone, written as CR LF
  uint64_t dropped_cr = 0;      // CRs elsewhere in a line, dropped
  bool unterminated = false;    // the last line has no line feed, and gets none
  uint64_t ctrl_z_line = 0;     // the line of the Ctrl-Z that ends the text, 0 for none
  uint64_t after_ctrl_z = 0;    // bytes from the Ctrl-Z on, none of them written
};

struct comparison {
  std::vector<change_run> changes;
  uint64_t old_lines = 0;  // lines of the log
  uint64_t new_lines = 0;  // lines of the run's result: the first ones of the log's
  line_end_counts ends;
};

// The next line as the run would write it, with LF for its line end: each piece
// lettered as the rewriter letters it.
bool next_new_line(std::string& line, entry_cursor& cursor) {
  line.clear();
  return next_text_line([&](std::string_view piece) {
    const size_t at = line.size();
    line.append(piece);
    if (is_mode_line(piece)) return;
    if (at_end(cursor)) fail(code::file_node_inconsistency);
    const int pos = letter_position(piece);
    const char letter = next_entry_letter(cursor);
    if (pos >= 0) line[at + static_cast<size_t>(pos)] = letter;
  });
}

// Both sides of the log, as the rewriter would read it: failures are those of the
// rewriter's reading.
void open_sides(const std::string& log, raw_lines& raw) {
  if (!open_raw_lines(raw, log.c_str())) fail(code::disk_io);
  file_stamp stamp;
  const int handle = io->open_read(log.c_str(), &stamp);
  if (handle < 0) fail(code::disk_io);
  open_text_input(handle);
}

void close_sides(raw_lines& raw) {
  const bool failed = raw.failed || text_input_failed();
  close_raw_lines(raw);
  close_text_input();
  if (failed) fail(code::disk_io);
}

void count_line_end(line_end_counts& ends, std::string_view raw, uint64_t line_number) {
  if (ends.ctrl_z_line != 0) {
    ends.after_ctrl_z += raw.size();
    return;
  }
  const size_t z = raw.find('\x1A');
  if (z != std::string_view::npos) {
    ends.ctrl_z_line = line_number;
    ends.after_ctrl_z = raw.size() - z;
    raw = raw.substr(0, z);
    ends.dropped_cr += static_cast<uint64_t>(std::count(raw.begin(), raw.end(), '\r'));
    return;
  }
  uint64_t crs = static_cast<uint64_t>(std::count(raw.begin(), raw.end(), '\r'));
  if (raw.size() >= 2 && raw.substr(raw.size() - 2) == "\r\n") {
    ++ends.crlf;
    --crs;
  } else if (!raw.empty() && raw.back() == '\n') {
    ++ends.lf;
  } else {
    ends.unterminated = true;
  }
  ends.dropped_cr += crs;
}

bool same_line(const line_text& a, const line_text& b) {
  return a.line_feed == b.line_feed && a.body == b.body;
}

// The first pass: which lines the run would change.
comparison compare(const std::string& log) {
  comparison c;
  raw_lines raw;
  open_sides(log, raw);
  entry_cursor cursor;
  std::string old_raw;
  std::string new_text;
  bool text_left = true;
  while (next_raw_line(raw, old_raw)) {
    text_left = text_left && next_new_line(new_text, cursor);
    count_line_end(c.ends, old_raw, c.old_lines + 1);
    const bool same = text_left && same_line(lf_line(old_raw), text_line(new_text));
    if (text_left) ++c.new_lines;
    if (!same) {
      if (!c.changes.empty() && c.changes.back().end == c.old_lines) ++c.changes.back().end;
      else c.changes.push_back({c.old_lines, c.old_lines + 1});
    }
    ++c.old_lines;
  }
  close_sides(raw);
  return c;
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

void append_line(std::string& out, char mark, const line_text& line) {
  out += mark;
  out.append(line.body);
  out += '\n';
  if (!line.line_feed) out += "\\ No newline at end of file\n";
}

// The second pass: the hunks, each side of the log read on its own, so that a
// run of changed lines goes out as all its old lines, then all its new ones,
// without holding either in memory.
struct diff_sides {
  raw_lines raw;
  entry_cursor cursor;
  uint64_t old_at = 0;
  uint64_t new_at = 0;
  std::string old_raw;
  std::string new_text;
  std::string out;
};

void old_lines_to(diff_sides& s, uint64_t to, char mark) {
  for (; s.old_at < to; ++s.old_at) {
    (void)next_raw_line(s.raw, s.old_raw);
    if (mark != 0) append_line(s.out, mark, lf_line(s.old_raw));
  }
}

void new_lines_to(diff_sides& s, uint64_t to, char mark) {
  for (; s.new_at < to; ++s.new_at) {
    (void)next_new_line(s.new_text, s.cursor);
    if (mark != 0) append_line(s.out, mark, text_line(s.new_text));
  }
}

void write_diff(const std::string& log, const comparison& c) {
  if (c.changes.empty()) return;
  use_binary_standard_output();
  diff_sides s;
  open_sides(log, s.raw);
  s.out = "--- " + diff_name(log) + "\n+++ " + diff_name(log) + "\n";
  const std::vector<change_run>& runs = c.changes;
  for (size_t first = 0; first < runs.size();) {
    size_t last = first;
    while (last + 1 < runs.size() && runs[last + 1].first - runs[last].end <= 2 * context) ++last;
    const uint64_t start = runs[first].first > context ? runs[first].first - context : 0;
    const uint64_t old_end = std::min(c.old_lines, runs[last].end + context);
    // The lines the run would not write are the log's last ones.
    const uint64_t new_end = std::min(c.new_lines, old_end);
    old_lines_to(s, start, 0);
    new_lines_to(s, start, 0);
    s.out += "@@ -";
    append_range(s.out, start, old_end - start);
    s.out += " +";
    append_range(s.out, start, new_end - start);
    s.out += " @@\n";
    for (size_t r = first; r <= last; ++r) {
      old_lines_to(s, runs[r].first, ' ');
      new_lines_to(s, runs[r].first, 0);
      old_lines_to(s, runs[r].end, '-');
      new_lines_to(s, std::min(c.new_lines, runs[r].end), '+');
      if (s.out.size() >= output_chunk) flush_output(s.out);
    }
    old_lines_to(s, old_end, ' ');
    new_lines_to(s, new_end, 0);
    first = last + 1;
  }
  flush_output(s.out);
  close_sides(s.raw);
  finish_standard_output();
}

std::string plural(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

struct group_counts {
  uint64_t entries = 0;
  uint64_t lettered = 0;
  uint32_t letters = 0;  // one bit for each letter given
};

std::string group_line(std::string_view name, const group_counts& g) {
  const int free = 26 - std::popcount(g.letters);
  return std::string(name) + ": " + plural(g.entries, "entry", "entries") + ", " +
         std::to_string(g.lettered) + " lettered, " + plural(g.entries - g.lettered, "blank", "blanks") +
         ", " + plural(static_cast<uint64_t>(free), "letter", "letters") + " left free\n";
}

std::string groups_summary() {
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
  if (settings.all_bands) return group_line("the whole log (-A)", whole);
  if (whole.entries == 0) return "no entries\n";
  std::string out;
  for (int b = 0; b < band_total; ++b)
    if (bands[b].entries != 0) out += group_line(std::string(band_table[b]) + " MHz", bands[b]);
  return out;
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

std::string backup_summary() {
  if (is_backup_name(settings.file_name))
    return "backup: the log is named like a backup, and a run refuses it (code 13)\n";
  const std::string backup = join_path(backup_name(settings.file_name));
  file_stamp stamp;
  switch (io->look(backup.c_str(), &stamp)) {
    case name_kind::nothing:
      return "backup: " + backup + " does not exist; the log as read would become it\n";
    case name_kind::regular:
      break;
    case name_kind::other:
    case name_kind::unknown:
      // Only a regular file there is a backup; the run keeps its copy instead.
      return "backup: " + backup + " is not a regular file; the log as read would stay under " +
             join_path(temporary_name) + " and the run end with status 255\n";
  }
  char when[32] = "";
  const std::time_t t = static_cast<std::time_t>(stamp.modified_ns / 1000000000);
  if (const std::tm* local = std::localtime(&t)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", local);
  return "backup: " + backup + " exists (" + plural(stamp.size, "byte", "bytes") + ", modified " + when +
         ") and would be kept; the log as read would be deleted\n";
}

void write_summary(const std::string& log, const comparison& c) {
  std::string out = log + ": a dry run, no file changed\n";
  out += groups_summary();
  out += line_ends_summary(c.ends);
  out += backup_summary();
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int dry_run() {
  if (!settle_log_path()) fail(code::file_missing);
  const std::string log = join_path(settings.file_name);
  const std::string temporary = join_path(temporary_name);
  const std::string note = leftover_note(log, temporary);
  if (!note.empty()) {
    std::fputs((note + "\n").c_str(), stderr);
    std::fflush(stderr);
  }
  reset_tables();
  read_log(log.c_str());
  allocate_all();
  // The run's first rename would find the name taken.
  if (name_taken(temporary.c_str())) fail(code::disk_io);
  const comparison c = compare(log);
  write_diff(log, c);
  write_summary(log, c);
  return 0;
}
