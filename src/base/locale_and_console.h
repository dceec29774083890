// What the program knows of where its text goes to a person: the code set the
// Japanese messages go out in, and whether standard error is a terminal.
// Platform code (locale_and_console_posix.cpp, locale_and_console_windows.cpp).
#pragma once

#include <string_view>

// True when the Japanese messages should go out in UTF-8, false for Shift_JIS.
// On POSIX it reads the locale: its code set, as codeset_says_utf8 decides. On
// Windows it reads the console: its output code page is UTF-8 (65001).
bool locale_or_console_says_utf8();

// The decision of a POSIX system: from the code set of the locale when it could be
// set (locale_codeset, as nl_langinfo names it), otherwise (locale_codeset null)
// from the code set that the first of LC_ALL, LC_CTYPE and LANG that is set and
// not empty names ("en_US.UTF-8", "de_DE.utf8@euro"). An unset variable is null.
// UTF-8 is recognised in any case, with or without its dash.
bool codeset_says_utf8(const char* locale_codeset, const char* lc_all, const char* lc_ctype,
                       const char* lang);

// True when standard error is a terminal (on Windows, a console).
bool stderr_is_terminal();

// Writes an English line for the person at the terminal to standard error, in one
// write. On Windows, where standard error is a console, through the console's wide
// calls, so that a name outside ASCII (in the ANSI code page, as the program gets
// it) shows as itself whatever the console's code page; elsewhere the bytes as
// they are.
void write_terminal_line(std::string_view line);
