#include "base/locale_and_console.h"

#include <cstdio>
#include <string>

#include <io.h>
#include <windows.h>

bool locale_or_console_says_utf8() { return GetConsoleOutputCP() == CP_UTF8; }

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

void write_terminal_line(std::string_view line) {
  std::fflush(stderr);
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode) != 0 && !line.empty() &&
      line.size() < 0x7FFFFFFF) {
    // The program's names come in the ANSI code page, as the system hands them to
    // main; the console shows the same characters whatever its own code page.
    const int size = static_cast<int>(line.size());
    const int wide = MultiByteToWideChar(CP_ACP, 0, line.data(), size, nullptr, 0);
    if (wide > 0) {
      std::wstring text(static_cast<size_t>(wide), L'\0');
      MultiByteToWideChar(CP_ACP, 0, line.data(), size, text.data(), wide);
      DWORD written = 0;
      if (WriteConsoleW(console, text.data(), static_cast<DWORD>(wide), &written, nullptr) != 0) return;
    }
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
