// What the fuzz targets share: the rules' way to report a broken one, and the
// usage text. A piece of the program runs as in the unit tests, through
// test_support::capture_output: fail and print_usage end it by an exception instead
// of ending the process, the bytes it wrote on standard output and standard error
// come back with its status and code, and the target gives back what the run took
// with release_run(), so that every input starts from a clean process state and a
// leak is a leak.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "support/captured_output.h"

namespace fuzz {

constexpr std::string_view usage_text =
    "LETSEL  Ver. 1.0\n\nUSAGE : LETSEL <FILENAME> <OPTIONS>\n\n";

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

}  // namespace fuzz
