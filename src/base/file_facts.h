// What the run, the dry run and the check tell about the files beside a log, in
// each platform's own terms: the command that moves a file back under its name,
// how many bytes a name's first character takes, and a standard output that
// passes bytes unchanged. (A file's size and time come from the io seam's stamp,
// as the run itself sees them.)
#pragma once

#include <string>
#include <string_view>

// The command line, in the platform's usual shell, that renames the file from to
// the name to (both paths as the program uses them), and that refuses, changing
// nothing, when something stands under to already.
std::string move_command(std::string_view from, std::string_view to);

// The bytes of the first character of a file name (at least 1 for a name that is
// not empty): a name of the platform's own character set may start with a
// character of several bytes.
size_t first_character_bytes(std::string_view name);

// From now on, standard output writes every byte as it is: no line feed becomes
// CR LF. For output that another program reads as data, such as a diff.
void use_binary_standard_output();
