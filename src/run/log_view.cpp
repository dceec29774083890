/*
 * Walks a log's physical lines in large chunks through the io seam, splits line ends off raw and
 * text lines, and words the note on a leftover temporary file. The buffer and position in
 * raw_lines carry over between calls, from open to close.
 */
#include "run/log_view.h"

#include <cstring>

#include "base/file_facts.h"
#include "base/file_io.h"

namespace {

constexpr size_t raw_chunk = 1 << 20;

}  // namespace

bool open_raw_lines(raw_lines& lines, const char* path) {
  file_stamp stamp;
  // The reset forgets an earlier handle without closing it, so close before reusing lines.
  lines = raw_lines{};
  lines.handle = io->open_read(path, &stamp);
  if (lines.handle < 0) return false;
  lines.buffer.resize(raw_chunk);
  return true;
}

bool next_raw_line(raw_lines& lines, std::string& line) {
  line.clear();
  for (;;) {
    if (lines.start < lines.end) {
      const char* const from = lines.buffer.data() + lines.start;
      const size_t available = lines.end - lines.start;
      const void* lf = std::memchr(from, '\n', available);
      const size_t take =
          lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - from) + 1 : available;
      // Without a line feed in the buffer, this piece is kept and the next chunk continues the
      // line.
      line.append(from, take);
      lines.start += take;
      if (lf != nullptr) return true;
    }
    // An unterminated last line is returned once; the next call returns false.
    if (lines.done) return !line.empty();
    const int64_t n = io->read(lines.handle, lines.buffer.data(), lines.buffer.size());
    if (n <= 0) {
      lines.done = true;
      lines.failed = n < 0;
      continue;
    }
    lines.start = 0;
    lines.end = static_cast<size_t>(n);
  }
}

void close_raw_lines(raw_lines& lines) {
  if (lines.handle >= 0) (void)io->close(lines.handle);
  lines.handle = -1;
  lines.buffer = {};
}

line_text lf_line(std::string_view raw) {
  if (raw.empty() || raw.back() != '\n') return {raw, false};
  raw.remove_suffix(1);
  // Only one CR goes: "a\r\r\n" leaves "a\r".
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return {raw, true};
}

line_text text_line(std::string_view text) {
  if (text.empty() || text.back() != '\n') return {text, false};
  return {text.substr(0, text.size() - 1), true};
}

std::string leftover_note(const std::string& log_path, const std::string& temporary_path) {
  // While the log exists, a temporary file gives no note.
  if (name_taken(log_path.c_str()) || !name_taken(temporary_path.c_str())) return {};
  return log_path + " is missing, but " + temporary_path +
         " stands beside it: an earlier run stopped while it replaced the log, and that "
         "file holds the log as the run read it. To put it back: " +
         move_command(temporary_path, log_path);
}
