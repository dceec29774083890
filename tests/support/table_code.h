// Which entry of the error table a run's standard error shows: the one decoder of
// messages for every test, in-process or of the built program, and the fuzzers.
#pragma once

#include <string_view>

#include "base/errors.h"

namespace test_support {

// The code whose message err is ("error : " and the message, in either code set);
// -1 for anything else. With line_end, one line end may follow ("\n", or "\r\n" on
// a console that ends lines so), as a terminal gets it; without, err must end with
// the message, as standard error that is no terminal gets it.
inline int table_code(std::string_view err, bool line_end = true) {
  if (line_end && err.ends_with('\n')) err.remove_suffix(1);
  if (line_end && err.ends_with('\r')) err.remove_suffix(1);
  constexpr std::string_view prefix = "error : ";
  if (!err.starts_with(prefix)) return -1;
  err.remove_prefix(prefix.size());
  for (const code c : all_codes)
    if (err == error_message(c, false) || err == error_message(c, true)) return code_number(c);
  return -1;
}

}  // namespace test_support
