// What the fuzz targets share: one piece of the program run to its end, however it
// ends, with the bytes it wrote on standard output and standard error.
//
// fail and print_usage end the process through end_process; here they jump back to
// the harness instead (support/ends_with.h), and the target gives back what the run
// took with release_run(), so that every input starts from a clean process state
// and a leak is a leak. While a piece runs, stdout and stderr write into memory.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "support/ends_with.h"

namespace fuzz {


constexpr std::string_view usage_text =
    "LETSEL  Ver. 1.0\n\nUSAGE : LETSEL <FILENAME> <OPTIONS>\n\n";

struct outcome {
  int status;            // what the process would have ended with; -1 when fn returned
  std::string out;       // what went to standard output
  std::string err;       // what went to standard error
};

// Ends the fuzz run as a crash, naming the broken rule, so that libFuzzer keeps
// the input.
[[noreturn]] inline void broken(const char* rule) {
  const char prefix[] = "broken rule: ";
  (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
  (void)!write(STDERR_FILENO, rule, std::string_view(rule).size());
  (void)!write(STDERR_FILENO, "\n", 1);
  std::abort();
}

inline void require(bool holds, const char* rule) {
  if (!holds) broken(rule);
}

namespace detail {

inline char out_bytes[1 << 16];
inline char err_bytes[1 << 16];

inline std::string drain(FILE* f, const char* bytes) {
  std::fflush(f);
  const long n = std::ftell(f);
  return std::string(bytes, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace detail

// Runs fn with standard output and standard error going to memory and end_process
// coming back here.
template <typename F>
outcome run_captured(F fn) {
  FILE* const real_out = stdout;
  FILE* const real_err = stderr;
  FILE* const out = fmemopen(detail::out_bytes, sizeof detail::out_bytes, "w");
  FILE* const err = fmemopen(detail::err_bytes, sizeof detail::err_bytes, "w");
  require(out != nullptr && err != nullptr, "harness: fmemopen");
  stdout = out;
  stderr = err;
  const int status = test_support::ended_with(fn);
  stdout = real_out;
  stderr = real_err;
  outcome o{status, detail::drain(out, detail::out_bytes), detail::drain(err, detail::err_bytes)};
  std::fclose(out);
  std::fclose(err);
  return o;
}

// The code whose message err is, exactly as fail writes it ("error : ", the message
// in either code set, a line end only when standard error is a terminal); -1 when
// err is no such message.
inline int error_code(std::string_view err) {
  const std::string_view line_end = isatty(STDERR_FILENO) ? "\n" : "";
  for (const code c : all_codes) {
    for (const bool utf8 : {false, true}) {
      std::string want = "error : ";
      want.append(error_message(c, utf8));
      want.append(line_end);
      if (err == want) return code_number(c);
    }
  }
  return -1;
}

}  // namespace fuzz
