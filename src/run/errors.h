// Fatal error reporting: every failure the program can detect ends the run.
// fail(code) writes "error : " and the code's message to standard error and ends the
// process with status 1; it never returns to its caller, and no other function
// reports errors. The way out goes through end_process, one seam that the program
// leaves at std::exit and that a test or a fuzzer may point elsewhere.
#pragma once

#include <cstdint>
#include <string_view>

// One row of the error table. The Japanese messages are kept twice, as the
// Shift_JIS bytes the program has always written and as UTF-8 for consoles that
// use it; the ASCII messages are the same in both columns.
struct error_row {
  uint16_t code;
  std::string_view shift_jis;
  std::string_view utf8;
};

// The message of a code in the table, in Shift_JIS or UTF-8; empty when the code
// is not in the table.
std::string_view error_message(uint16_t code, bool utf8);

// True when console text should go out in UTF-8 (the locale's or the console's
// code set says so), false for Shift_JIS.
bool console_uses_utf8();

// Ends the process with the given status through the hook below. The hook must not
// return; if it does, the process is aborted.
[[noreturn]] void end_process(int status);

// Where end_process goes: by default the ordinary exit (buffered output of open
// files is written out, open files closed).
using end_process_fn = void (*)(int status);
extern end_process_fn end_process_hook;

// Reports the code's message on standard error and ends the process with status 1.
[[noreturn]] void fail(uint16_t code);
