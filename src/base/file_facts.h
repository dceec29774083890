// What the run, the dry run and the check need to know of the platform's files:
// how many bytes a name's first character takes, and a standard output that
// passes bytes unchanged. (A file's size and time come from the io seam's stamp,
// as the run itself sees them.)
#pragma once

#include <string>
#include <string_view>

// The bytes of the first character of a file name (at least 1 for a name that is
// not empty): a name of the platform's own character set may start with a
// character of several bytes.
size_t first_character_bytes(std::string_view name);

// From now on, standard output writes every byte as it is: no line feed becomes
// CR LF. For output that another program reads as data, such as a diff.
void use_binary_standard_output();

// Whether a file name (without its directory) is one the platform's file systems
// can hold: on POSIX at most NAME_MAX (255) bytes; on Windows at most 255
// characters, as the name (in the ANSI code page) becomes UTF-16.
bool name_fits_file_system(std::string_view name);
