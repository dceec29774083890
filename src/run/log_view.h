// A log looked at without being touched, for the dry run and the check: its
// physical lines as the file holds them, beside the pieces the program's text mode
// makes of the same lines, and what stands beside it from an earlier run.
//
// The raw side reads the file through the io seam on a handle of its own; the
// text side is the one text input (logfile/text_file.h) on a second handle.
// Always: the n-th raw line and the n-th text line are the same line of the file
// (text mode drops CR bytes and cuts long lines into pieces, but splits lines only
// at a line feed), until the text ends at a Ctrl-Z; the raw lines after that have
// no text line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logfile/text_file.h"

struct raw_lines {
  int handle = -1;
  std::vector<char> buffer;
  size_t start = 0;
  size_t end = 0;
  bool done = false;
  bool failed = false;
};

// Opens the file at path for raw lines; false when it cannot be opened as a file.
bool open_raw_lines(raw_lines& lines, const char* path);

// The next physical line, its line feed included when it has one; false at the
// end of the file. After a failed read the lines end early and lines.failed is set.
bool next_raw_line(raw_lines& lines, std::string& line);

void close_raw_lines(raw_lines& lines);

// Calls on_piece with each piece of the next text line, in order; false when the
// text has ended before it. A piece stays valid only during its call.
template <typename F>
bool next_text_line(F&& on_piece) {
  std::string_view piece;
  bool any = false;
  while (read_piece(piece)) {
    any = true;
    on_piece(piece);
    if (piece.back() == '\n') break;
  }
  return any;
}

// A line without its line end, and whether it had one.
struct line_text {
  std::string_view body;
  bool line_feed;
};

// A raw line as a copy of the log with LF line ends holds it: a CR LF or an LF at
// its end is its line feed, and every other byte, a CR included, is its body.
line_text lf_line(std::string_view raw);

// A text line (a line feed only at its end, if at all) split the same way.
line_text text_line(std::string_view text);

// When the log at log_path is missing but a file stands under the temporary name
// in its directory, as an earlier run that stopped leaves it: the sentence that
// says so, with the command that puts it back. Empty otherwise.
std::string leftover_note(const std::string& log_path, const std::string& temporary_path);
