#include "run/check.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "alloc/candidate_graph.h"
#include "base/errors.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/column_spec.h"
#include "logfile/log_reader.h"
#include "logfile/log_rewriter.h"
#include "logfile/text_file.h"
#include "run/log_view.h"
#include "run/run.h"

namespace {

constexpr uint64_t shown_per_kind = 5;

enum warning_kind {
  overwritten_column,
  key_without_letter,
  line_in_pieces,
  layout_switch,
  text_after_ctrl_z,
  cr_in_line,
  warning_kinds,
};

// How the summary of a kind names the warnings it counts.
constexpr std::string_view kind_names[warning_kinds] = {
    "letter columns holding something other than a blank or a letter",
    "keys without a letter",
    "lines longer than 255 characters",
    "mode lines switching the layout",
    "text after a Ctrl-Z",
    "CRs inside a line",
};

struct report {
  std::string name;
  uint64_t errors = 0;
  uint64_t warnings[warning_kinds] = {};
  std::string out;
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
  if (r.out.size() >= (1 << 16)) flush_report(r);
}

void error_at(report& r, uint64_t line, uint64_t column, const std::string& text) {
  ++r.errors;
  add_line(r, line, column, "error", text);
}

void warning_at(report& r, warning_kind kind, uint64_t line, uint64_t column, const std::string& text) {
  if (++r.warnings[kind] <= shown_per_kind) add_line(r, line, column, "warning", text);
}

// A byte as a message shows it.
std::string shown(char c) {
  if (c >= ' ' && c <= '~') return std::string("\"") + c + "\"";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(c));
  return std::string("the byte ") + hex;
}

// The column (from 1) in the raw line of the text line's character at t: text mode
// has dropped every CR before it.
uint64_t raw_column(std::string_view raw, size_t t) {
  size_t seen = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') continue;
    if (seen++ == t) return i + 1;
  }
  return raw.size() + 1;
}

// The column just after the text line's first t characters.
uint64_t raw_column_after(std::string_view raw, size_t t) { return t == 0 ? 1 : raw_column(raw, t - 1) + 1; }

bool open_text(const std::string& log) {
  file_stamp stamp;
  const int handle = io->open_read(log.c_str(), &stamp);
  if (handle < 0) return false;
  open_text_input(handle);
  return true;
}

// The layout in force at the end of reading, in which a run writes every letter.
column_layout final_layout(const std::string& log) {
  column_layout layout = narrow_layout;
  if (!open_text(log)) return layout;
  std::string_view piece;
  while (read_piece(piece))
    if (is_long_mode_line(piece)) layout = wide_layout;
  close_text_input();
  return layout;
}

// What the reader and the rewriter make of the log so far.
struct reading {
  column_layout layout = narrow_layout;
  bool data_seen = false;
  uint64_t line = 0;     // the physical line being read, from 1
  std::string_view raw;  // its bytes
};

void check_mode_piece(report& r, reading& at, std::string_view piece, size_t offset) {
  if (!is_long_mode_line(piece) || at.layout.frequency_column == wide_layout.frequency_column) return;
  at.layout = wide_layout;
  if (at.data_seen)
    warning_at(r, layout_switch, at.line, raw_column(at.raw, offset),
               "this mode line is longer than 80 characters and switches to the wide layout; the "
               "data lines before it were read in the narrow layout");
}

void check_key(report& r, const reading& at, std::string_view piece, size_t offset) {
  const int length = settings.key_length;
  if (length == 0) return;
  int16_t positions[max_key_length];
  resolve_columns(piece, settings.key_specs, length, positions, at.layout);
  std::string key;
  bool has_letter = false;
  for (int i = 0; i < length; ++i) {
    const int p = positions[length - 1 - i];
    const char c = (p >= 0 && static_cast<size_t>(p) < piece.size()) ? piece[static_cast<size_t>(p)] : ' ';
    key += c;
    has_letter = has_letter || letter_index(c) >= 0;
  }
  if (has_letter) return;
  const int first = positions[0];
  const size_t t = first >= 0 && static_cast<size_t>(first) < piece.size() ? static_cast<size_t>(first) : 0;
  for (char& c : key)
    if (c < ' ' || c > '~') c = '?';
  warning_at(r, key_without_letter, at.line, raw_column(at.raw, offset + t),
             "the key \"" + key + "\" holds no letter; the entry gets a blank");
}

void check_frequency(report& r, const reading& at, std::string_view piece, size_t offset) {
  const auto frequency_column = static_cast<size_t>(at.layout.frequency_column);
  const size_t text = piece.size() - (piece.back() == '\n' ? 1 : 0);
  if (piece.size() <= frequency_column) {
    error_at(r, at.line, raw_column_after(at.raw, offset + text),
             "the data line ends before the frequency column " + std::to_string(frequency_column + 1) +
                 " (code 21)");
    return;
  }
  const std::string_view field = piece.substr(frequency_column);
  if (match_band(field) >= 0) return;
  size_t start = 0;
  while (start < field.size() && field[start] == ' ') ++start;
  size_t end = start;
  while (end < field.size() && ((field[end] >= '0' && field[end] <= '9') || field[end] == '.')) ++end;
  // The digits and dots as the field holds them, beyond the six the reader takes,
  // so that "1200.00" shows whole.
  std::string what = "the frequency field is empty";
  if (end > start)
    what = "the frequency \"" + std::string(field.substr(start, end - start)) + "\" names no band";
  else if (start < field.size() && field[start] != '\n')
    what = "the frequency field holds " + shown(field[start]) + " instead of a band";
  error_at(r, at.line, raw_column_after(at.raw, offset + frequency_column + start), what + " (code 22)");
}

void check_letter_column(report& r, const reading& at, std::string_view piece, size_t offset) {
  const int pos = letter_position(piece);
  if (pos < 0) return;
  const char c = piece[static_cast<size_t>(pos)];
  if (c == ' ' || (c >= 'A' && c <= 'Z')) return;
  warning_at(r, overwritten_column, at.line, raw_column(at.raw, offset + static_cast<size_t>(pos)),
             "the letter column holds " + shown(c) + ", which a run overwrites");
}

void check_piece(report& r, reading& at, std::string_view piece, size_t offset) {
  if (is_mode_line(piece)) {
    check_mode_piece(r, at, piece, offset);
    return;
  }
  at.data_seen = true;
  check_key(r, at, piece, offset);
  check_frequency(r, at, piece, offset);
  check_letter_column(r, at, piece, offset);
}

// The CRs a run drops from a line (before a Ctrl-Z that ends it): the first one
// that is not part of its CR LF.
void check_carriage_returns(report& r, uint64_t line, std::string_view raw, bool cut) {
  const bool crlf = !cut && raw.size() >= 2 && raw.substr(raw.size() - 2) == "\r\n";
  const size_t line_end_cr = crlf ? raw.size() - 2 : raw.size();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r' || i == line_end_cr) continue;
    warning_at(r, cr_in_line, line, i + 1, "a CR inside the line, which a run drops");
    return;
  }
}

void check_lines(report& r, const std::string& log) {
  raw_lines raw;
  if (!open_raw_lines(raw, log.c_str()) || !open_text(log)) {
    close_raw_lines(raw);
    error_at(r, 0, 0, "the log cannot be opened as a file (code 11)");
    return;
  }
  reading at;
  std::string line;
  bool text_left = true;
  uint64_t ctrl_z_line = 0;
  uint64_t ctrl_z_column = 0;
  uint64_t after_ctrl_z = 0;
  while (next_raw_line(raw, line)) {
    at.line++;
    at.raw = line;
    if (ctrl_z_line == 0) {
      const size_t z = line.find('\x1A');
      check_carriage_returns(r, at.line, std::string_view(line).substr(0, z), z != std::string::npos);
      if (z != std::string::npos) {
        ctrl_z_line = at.line;
        ctrl_z_column = z + 1;
        after_ctrl_z = line.size() - z - 1;
      }
    } else {
      after_ctrl_z += line.size();
    }
    if (!text_left) continue;
    size_t offset = 0;
    uint64_t pieces = 0;
    text_left = next_text_line([&](std::string_view piece) {
      check_piece(r, at, piece, offset);
      offset += piece.size();
      ++pieces;
    });
    if (pieces > 1)
      warning_at(r, line_in_pieces, at.line, raw_column(at.raw, max_piece_length),
                 "the line has " + std::to_string(offset) + " characters, more than 255; a run reads it in " +
                     std::to_string(pieces) + " pieces of up to 255, each a line of its own");
  }
  if (after_ctrl_z != 0)
    warning_at(r, text_after_ctrl_z, ctrl_z_line, ctrl_z_column,
               std::to_string(after_ctrl_z) + " bytes after a Ctrl-Z, which ends the log; a run drops them");
  const bool failed = raw.failed || text_input_failed();
  close_raw_lines(raw);
  close_text_input();
  if (failed) error_at(r, 0, 0, "a read of the log failed (code 10)");
}

}  // namespace

int check_log() {
  report r;
  const bool settled = settle_log_path();
  r.name = join_path(settings.file_name);
  const std::string temporary = join_path(temporary_name);
  if (is_backup_name(settings.file_name))
    error_at(r, 0, 0, "the log is named like a backup, its own backup name; a run refuses it (code 13)");
  const std::string note = leftover_note(r.name, temporary);
  if (!settled) {
    error_at(r, 0, 0, "the log cannot be opened as a file (code 11)");
  } else if (!note.empty()) {
    error_at(r, 0, 0, "the log cannot be opened as a file (code 11)");
    add_line(r, 0, 0, "note", note);
  } else {
    if (name_taken(temporary.c_str()) && name_taken(r.name.c_str()))
      error_at(r, 0, 0, temporary + " stands beside the log, left by a run that stopped; a run changes "
                        "nothing until it is moved away (code 10)");
    settings.layout = final_layout(r.name);
    check_lines(r, r.name);
  }
  uint64_t warnings = 0;
  for (int k = 0; k < warning_kinds; ++k) {
    warnings += r.warnings[k];
    if (r.warnings[k] > shown_per_kind)
      add_line(r, 0, 0, "warning",
               std::to_string(r.warnings[k] - shown_per_kind) + " more " + std::string(kind_names[k]) +
                   " not shown");
  }
  r.out += r.name + ": " + std::to_string(r.errors) + (r.errors == 1 ? " error, " : " errors, ") +
           std::to_string(warnings) + (warnings == 1 ? " warning\n" : " warnings\n");
  flush_report(r);
  finish_standard_output();
  return r.errors != 0 ? 1 : 0;
}
