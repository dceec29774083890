// Runs a piece of the program and tells which failure ended it: the code whose
// message fail wrote on standard error, 0 when the piece returned, -1 when it ended
// any other way (a status other than 1, or a message not in the error table).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/errors.h"
#include "support/ends_with.h"
#include "support/table_code.h"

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
  return table_code(text);
}

}  // namespace test_support
