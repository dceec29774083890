// Byte strings written the way the error table shows them.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

// The bytes written as hex pairs separated by blanks, "83 74 ...".
inline std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 3)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

// The UTF-8 bytes of a u8 literal as a plain string.
inline std::string from_u8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// The bytes with line feeds, CRs, Ctrl-Z and NUL made visible, for a message.
inline std::string shown(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\x1a') out += "^Z";
    else if (c == '\0') out += "\\0";
    else out += c;
  }
  return out;
}

}  // namespace test_support
