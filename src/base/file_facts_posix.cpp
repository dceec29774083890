#include "base/file_facts.h"

#include <limits.h>

// File names here are UTF-8 by convention: a name that starts with a well-formed
// sequence of several bytes starts with that one character. Any other first byte
// (ASCII, or a name of a single-byte or DOS code page, whose bytes do not form
// UTF-8) is a character of its own.
size_t first_character_bytes(std::string_view name) {
  if (name.empty()) return 0;
  const auto byte = [&](size_t i) { return i < name.size() ? static_cast<unsigned char>(name[i]) : 0u; };
  const unsigned lead = byte(0);
  size_t length = 1;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;  // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 1;
  }
  if (byte(1) < low || byte(1) > high) return 1;
  for (size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 1;
  return length;
}

// Standard output has no text mode here.
void use_binary_standard_output() {}

bool name_fits_file_system(std::string_view name) { return name.size() <= NAME_MAX; }
