#include "run/errors.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <clocale>
#include <langinfo.h>
#include <unistd.h>
#endif

namespace {

// The error table. Codes not listed here are never raised.
constexpr std::array<error_row, 11> error_table = {{
    {1, "malloc failed", "malloc failed"},
    {2, "segmentation fault", "segmentation fault"},
    {3, "can't find result", "can't find result"},
    {4, "there is not-used node", "there is not-used node"},
    {5, "file-node inconsistency", "file-node inconsistency"},
    {10, "DISK I/O", "DISK I/O"},
    // "ファイルがありません"
    {11,
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1",
     "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\x8C\xE3\x81\x82\xE3\x82\x8A"
     "\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93"},
    // "ファイル名"
    {13, "\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC",
     "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE5\x90\x8D"},
    // "引数"
    {14, "\x88\xF8\x90\x94", "\xE5\xBC\x95\xE6\x95\xB0"},
    // "ファイルの形式が違います"
    {21,
     "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCC\x8C\x60\x8E\xAE\x82\xAA\x88\xE1\x82\xA2\x82"
     "\xDC\x82\xB7",
     "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\xAE\xE5\xBD\xA2\xE5\xBC\x8F"
     "\xE3\x81\x8C\xE9\x81\x95\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99"},
    // "周波数が間違っています"
    {22,
     "\x8E\xFC\x94\x67\x90\x94\x82\xAA\x8A\xD4\x88\xE1\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82"
     "\xB7",
     "\xE5\x91\xA8\xE6\xB3\xA2\xE6\x95\xB0\xE3\x81\x8C\xE9\x96\x93\xE9\x81\x95\xE3\x81\xA3"
     "\xE3\x81\xA6\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99"},
}};

constexpr std::string_view error_prefix = "error : ";

void exit_process(int status) { std::exit(status); }

bool stderr_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace

end_process_fn end_process_hook = exit_process;

std::string_view error_message(uint16_t code, bool utf8) {
  for (const error_row& row : error_table)
    if (row.code == code) return utf8 ? row.utf8 : row.shift_jis;
  return {};
}

bool console_uses_utf8() {
#ifdef _WIN32
  return GetConsoleOutputCP() == CP_UTF8;
#else
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
#endif
}

void end_process(int status) {
  end_process_hook(status);
  std::abort();
}

void fail(uint16_t code) {
  // The whole message goes out in one write, so that it is never split among other
  // output; the line end follows only on a terminal, so scripts get the bare bytes.
  char text[128];
  // Only the Japanese messages differ between the two code sets, and only for them
  // is the locale consulted.
  std::string_view message = error_message(code, false);
  if (message != error_message(code, true)) message = error_message(code, console_uses_utf8());
  size_t length = 0;
  std::memcpy(text, error_prefix.data(), error_prefix.size());
  length += error_prefix.size();
  std::memcpy(text + length, message.data(), message.size());
  length += message.size();
  if (stderr_is_terminal()) text[length++] = '\n';
  std::fwrite(text, 1, length, stderr);
  std::fflush(stderr);
  end_process(1);
}
