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

}  // namespace test_support
