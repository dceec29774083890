// The command line: each argument into the settings, the usage text, and the
// program from its arguments to its exit status.
//
// Arguments are handled in order, and a later option replaces an earlier one. Nothing
// is opened before every argument is handled, so no failure here touches a file.
#pragma once

#include <string_view>

// Handles one command-line argument; may end the process through print_usage or
// fail.
void parse_argument(std::string_view arg);

// Sets directory and file_name from a file-name argument; ends the run with code 13
// when the name part is empty or too long.
void parse_file_argument(std::string_view arg);

// Writes the usage text to standard output and ends the process with status 0.
[[noreturn]] void print_usage();

// The program: the settings from the arguments, then the run, or the dry run or
// the check when a long option chose one. Returns the exit status.
int letsel_main(int argc, const char* const* argv);
