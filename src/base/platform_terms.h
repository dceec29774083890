// Words that differ between the platforms, for the texts the program shows a
// person: how a word is typed in the platform's usual shell (a POSIX shell, or
// Windows' cmd), the command that moves a file back, and the few lines of the
// help text that depend on it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The word as the platform's usual shell takes it: as it is where nothing in it
// means anything to the shell, else quoted. On POSIX a word with a control byte
// (a tab, a line feed) is written as $'...' with escapes, so that it stays on one
// line.
std::string shell_word(std::string_view word);

// The command line, in the platform's usual shell, that renames the file from to
// the name to (both paths as the program uses them), and that refuses, changing
// nothing, when something stands under to already.
std::string move_command(std::string_view from, std::string_view to);

// The command line, in that shell, that runs letsel on each of these logs in turn.
std::string for_each_log_command(const std::vector<std::string_view>& logs);

// The command line, in that shell, that deletes the file at path.
std::string remove_command(std::string_view path);

// The default key as an argument typed in that shell ("-R'C\"CL'" or "-RC\\\"CL").
extern const std::string_view default_key_argument;

// Where the manual page and the rest of the installed documentation are, as the
// help text names them: a line, with its line end.
std::string documentation_note();

// The system's own words for a reason it numbered (errno on POSIX, a GetLastError
// code on Windows), as the system writes them: "No space left on device".
std::string system_reason(int number);
