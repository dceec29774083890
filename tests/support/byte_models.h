// Pieces for the tests of the rules that read several bytes at a time, and the
// rules' reading written out a byte at a time, to compare those with.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace test_support {

// The text of a piece alone in memory of its own, exactly as long, so that a
// read past its end is a read outside the allocation (the sanitizer build stops
// there).
struct exact_piece {
  std::unique_ptr<char[]> bytes;
  size_t size;
  explicit exact_piece(std::string_view text) : bytes(new char[text.empty() ? 1 : text.size()]), size(text.size()) {
    std::memcpy(bytes.get(), text.data(), text.size());
  }
  std::string_view view() const { return std::string_view(bytes.get(), size); }
};

// The end of the word at pos a byte at a time: the first blank or slash from pos
// on, or the end of the text; a base outside the text does not move.
inline int model_word_end(std::string_view line, int pos) {
  if (pos < 0) return pos;
  while (static_cast<size_t>(pos) < line.size() && line[static_cast<size_t>(pos)] != ' ' &&
         line[static_cast<size_t>(pos)] != '/')
    ++pos;
  return pos;
}

// The token of a frequency field a byte at a time: after the blanks, up to six
// digits and dots.
inline std::string_view model_frequency_token(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  size_t end = start;
  while (end < text.size() && end - start < 6 && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
  return text.substr(start, end - start);
}

}  // namespace test_support
