// The name of the log in the dry run's "---" and "+++" lines, as GNU diff writes a
// file name there: as it is, or, when it holds a blank, a double quote, a
// backslash, a control byte or a byte from 0x80 on, in double quotes with C's
// escapes (\t, \n, \" and \\, three octal digits for the others), which patch
// reads back, so that patch -p0 finds the log whatever its name holds.
#pragma once

#include <string>
#include <string_view>

std::string diff_name(std::string_view path);
