// Fatal error reporting: every failure the program can detect ends the run.
// fail(code) writes "error : " and the code's message to standard error and ends the
// process with status 1; it never returns to its caller, and no other function
// reports errors. Where standard error is a terminal, one English line follows the
// message (base/failure_words.h). The way out goes through end_process, one seam that the program
// leaves at std::exit and that a test or a fuzzer may point elsewhere.
#pragma once

#include <cstdint>
#include <string_view>

// The codes of the error table, each named for what it reports. Codes not listed
// here are never raised.
enum class code : uint16_t {
  malloc_failed = 1,            // the heap is exhausted
  no_oldest_holder = 2,         // internal: a letter with no holders asked for its oldest
  cant_find_result = 3,         // internal: an urgent entry holds no letter of its count
  not_used_node = 4,            // internal: work left over at the end of a group
  file_node_inconsistency = 5,  // the log holds other lines than were read
  disk_io = 10,                 // a read, write, sync or rename failed
  file_missing = 11,            // the log cannot be opened as a file
  file_name = 13,               // the file name is empty or too long
  argument = 14,                // an option or a column specifier is not recognised
  file_format = 21,             // a data line too short for the frequency column
  frequency = 22,               // a frequency that names no band
};

// Every code of the table, in the table's order.
constexpr code all_codes[] = {code::malloc_failed,    code::no_oldest_holder,
                              code::cant_find_result, code::not_used_node,
                              code::file_node_inconsistency, code::disk_io,
                              code::file_missing,     code::file_name,
                              code::argument,         code::file_format,
                              code::frequency};

// The number a code is known by, as the messages' table and the manual page show it.
constexpr int code_number(code c) { return static_cast<int>(c); }

// One row of the error table. The Japanese messages are kept twice, as the
// Shift_JIS bytes the program has always written and as UTF-8 for consoles that
// use it; the ASCII messages are the same in both columns.
struct error_row {
  code id;
  std::string_view shift_jis;
  std::string_view utf8;
};

// The message of a code in the table, in Shift_JIS or UTF-8; empty when the code
// is not in the table.
std::string_view error_message(code id, bool utf8);

// Ends the process with the given status through the hook below. The hook must not
// return; if it does, the process is aborted.
[[noreturn]] void end_process(int status);

// Where end_process goes: by default the ordinary exit (buffered output of open
// files is written out, open files closed). A test or a fuzzer points it at a
// function that throws, so that the run unwinds back to it; code on the way to
// fail may therefore own memory, and gives it back as it unwinds.
using end_process_fn = void (*)(int status);
extern end_process_fn end_process_hook;

// Reports the code's message on standard error and ends the process with status 1.
[[noreturn]] void fail(code id);

// Every command that writes to standard output calls this at its end: when what
// it wrote did not all reach its destination (a full disk, a failed write), the
// run ends with code 10. The one check of standard output.
void finish_standard_output();
