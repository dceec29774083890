// The long options: an argument of "--" and more characters, matched exactly.
//
// "--help" and "--version" print their text and end the process with status 0
// when they are reached, as "-?" does, so that failures of earlier arguments come
// first. "--dry-run" and "--check" choose what the program does once every
// argument is handled; the later of the two wins. Any other long option ends the
// run with code 14 before any file is touched, so that a misspelt "--dry-run"
// never rewrites a log. "--" alone is no long option.
#pragma once

#include <string_view>

// What the program does after the command line.
enum class run_mode {
  rewrite,  // the run: the log replaced by its lettered copy
  dry_run,  // the change shown as a diff, nothing touched
  check,    // every problem of the log listed, nothing touched
};

// What the arguments chose; set back to rewrite for each command line.
extern run_mode chosen_mode;

// Handles one long option, "--" and at least one more character; may end the
// process through print_help, print_version or fail.
void parse_long_option(std::string_view arg);

// The help text on standard output, then the end of the process with status 0.
[[noreturn]] void print_help();

// The program's name and version, then its licence, on standard output; the end
// of the process with status 0.
[[noreturn]] void print_version();

// The long option an unknown argument nearly is: one that a single edit (a
// character added, dropped, changed, or two neighbours swapped, in either case)
// makes of it, or that starts with it ("--dry" for "--dry-run"); empty when none
// or more than one is so near.
std::string_view near_long_option(std::string_view arg);
