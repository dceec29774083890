#include "base/errors.h"

#include "base/failure_words.h"
#include "base/file_io.h"
#include "base/locale_and_console.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The error table. Codes not listed here are never raised.
constexpr std::array<error_row, 11> error_table = {{
    {code::malloc_failed, "malloc failed", "malloc failed"},
    {code::no_oldest_holder, "segmentation fault", "segmentation fault"},
    {code::cant_find_result, "can't find result", "can't find result"},
    {code::not_used_node, "there is not-used node", "there is not-used node"},
    {code::file_node_inconsistency, "file-node inconsistency", "file-node inconsistency"},
    {code::disk_io, "DISK I/O", "DISK I/O"},
    // "ファイルがありません"
    {code::file_missing,
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1",
     "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\x8C\xE3\x81\x82\xE3\x82\x8A"
     "\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93"},
    // "ファイル名"
    {code::file_name, "\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC",
     "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE5\x90\x8D"},
    // "引数"
    {code::argument, "\x88\xF8\x90\x94", "\xE5\xBC\x95\xE6\x95\xB0"},
    // "ファイルの形式が違います"
    {code::file_format,
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCC\x8C\x60\x8E\xAE\x82\xAA\x88\xE1\x82\xA2\x82"
     "\xDC\x82\xB7",
     "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\xAE\xE5\xBD\xA2\xE5\xBC\x8F"
     "\xE3\x81\x8C\xE9\x81\x95\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99"},
    // "周波数が間違っています"
    {code::frequency,
     "\x8E\xFC\x94\x67\x90\x94\x82\xAA\x8A\xD4\x88\xE1\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82"
     "\xB7",
     "\xE5\x91\xA8\xE6\xB3\xA2\xE6\x95\xB0\xE3\x81\x8C\xE9\x96\x93\xE9\x81\x95\xE3\x81\xA3"
     "\xE3\x81\xA6\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99"},
}};

constexpr std::string_view error_prefix = "error : ";

void exit_process(int status) { std::exit(status); }

}  // namespace

end_process_fn end_process_hook = exit_process;

std::string_view error_message(code id, bool utf8) {
  for (const error_row& row : error_table)
    if (row.id == id) return utf8 ? row.utf8 : row.shift_jis;
  return {};
}

void end_process(int status) {
  end_process_hook(status);
  std::abort();
}

void fail(code id) {
  // A failure while the words of another are made (a heap request refused) ends
  // the process at once: the first one's message is on its way already.
  static bool failing = false;
  if (failing) end_process(1);
  // The whole message goes out in one write, so that it is never split among other
  // output; the line end follows only on a terminal, so scripts get the bare bytes.
  char text[128];
  // Only the Japanese messages differ between the two code sets, and only for them
  // is the locale consulted.
  std::string_view message = error_message(id, false);
  if (message != error_message(id, true)) message = error_message(id, locale_or_console_says_utf8());
  size_t length = 0;
  std::memcpy(text, error_prefix.data(), error_prefix.size());
  length += error_prefix.size();
  std::memcpy(text + length, message.data(), message.size());
  length += message.size();
  const bool terminal = stderr_is_terminal();
  if (terminal) text[length++] = '\n';
  std::fwrite(text, 1, length, stderr);
  std::fflush(stderr);
  if (!terminal) end_process(1);
  // On a terminal the person there gets the English words too, after the message.
  {
    failing = true;
    struct reset_on_unwind {
      ~reset_on_unwind() { failing = false; }
    } reset;
    write_terminal_line("letsel: " + failure_words(id, failure_scene) + "\n");
  }
  end_process(1);
}

void finish_standard_output() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  // The flush's reason; a write that failed earlier may have left its own.
  if (errno != 0) io_failure_reason.store(errno, std::memory_order_relaxed);
  failure_scene.step = run_step::output;
  fail(code::disk_io);
}
