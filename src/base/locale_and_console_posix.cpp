/*
 * Answers from the C library's locale and descriptor calls, leaving the UTF-8 decision to
 * codeset_says_utf8.
 */
#include "base/locale_and_console.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <langinfo.h>
#include <unistd.h>

bool locale_or_console_says_utf8() {
  const char* codeset = nullptr;
  // Until setlocale succeeds the C locale is in force, and nl_langinfo would name its code set.
  if (std::setlocale(LC_CTYPE, "") != nullptr) codeset = nl_langinfo(CODESET);
  return codeset_says_utf8(codeset, std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

void write_terminal_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
