// Runs a piece of the program and tells which failure ended it: the code whose
// message fail wrote on standard error, 0 when the piece returned, -1 when it ended
// any other way (a status other than 1, or a message not in the error table).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "run/errors.h"
#include "support/ends_with.h"

namespace test_support {

// What fn wrote on standard error, caught in a temporary file.
template <typename F>
std::string stderr_of(F fn) {
  std::fflush(stderr);
  std::FILE* sink = std::tmpfile();
  if (sink == nullptr) return "<no tmpfile>";
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(sink), STDERR_FILENO);
  fn();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;) text += static_cast<char>(c);
  std::fclose(sink);
  return text;
}

template <typename F>
int failure_code(F fn) {
  int status = -1;
  std::string text = stderr_of([&] { status = ended_with(fn); });
  if (status == -1) return text.empty() ? 0 : -1;
  if (status != 1) return -1;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::string prefix = "error : ";
  if (text.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string message = text.substr(prefix.size());
  for (int code = 1; code < 100; ++code) {
    const auto c = static_cast<uint16_t>(code);
    if (error_message(c, false).empty()) continue;
    if (message == error_message(c, false) || message == error_message(c, true)) return code;
  }
  return -1;
}

}  // namespace test_support
