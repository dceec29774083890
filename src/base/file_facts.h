// What the dry run and the check tell about the files beside a log, in each
// platform's own terms: a file's size and time, the command that moves a file back
// under its name, and a standard output that passes bytes unchanged.
//
// None of these changes a file. They go around the io seam on purpose: they only
// describe, and a description that cannot be had is left out rather than failing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct file_facts {
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since 1970-01-01 00:00 UTC
};

// The size and the modification time of the file at path; false when there is none
// or the platform cannot tell.
bool read_file_facts(const char* path, file_facts* facts);

// The command line, in the platform's usual shell, that renames the file from to
// the name to (both paths as the program uses them).
std::string move_command(std::string_view from, std::string_view to);

// From now on, standard output writes every byte as it is: no line feed becomes
// CR LF. For output that another program reads as data, such as a diff.
void use_binary_standard_output();
