// Which entry of the error table a run's standard error shows.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors.h"

namespace test_support {

// The code whose message err is ("error : " and the message, in either code set,
// with or without the one line end a terminal gets); -1 for anything else.
inline int table_code(std::string err) {
  if (!err.empty() && err.back() == '\n') err.pop_back();
  if (!err.empty() && err.back() == '\r') err.pop_back();
  const std::string prefix = "error : ";
  if (err.compare(0, prefix.size(), prefix) != 0) return -1;
  const std::string message = err.substr(prefix.size());
  for (const code c : all_codes)
    if (message == error_message(c, false) || message == error_message(c, true)) return code_number(c);
  return -1;
}

}  // namespace test_support
