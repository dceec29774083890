// Small helpers on the bytes of arguments and log lines.
#pragma once

// The upper-case form of c; only "a" to "z" are folded, every other byte stays.
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
