// Column specifiers: any two bytes parsed, and resolved against any line.
//
// Input: two bytes of specifier text, one byte whose low bit selects the wide
// layout, then the line (at most one piece, 255 bytes). The line is copied into a
// heap block of exactly its length, so that any read outside it is a report.
// Rules: the pair is accepted exactly when its first character is a base and its
// second an offset ("00" refused), with code 14 otherwise; an accepted pair
// resolves where its base and offset say; and any 16-bit value, parsed or not,
// resolves without reading outside the line to a position near it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/harness.h"
#include "logfile/column_spec.h"
#include "logfile/text_file.h"
#include "base/settings.h"

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool ends_word(char c) { return c == ' ' || c == '/'; }

bool is_base(char c) {
  c = upper(c);
  return is_digit(c) || c == 'C' || c == 'N' || c == 'M';
}

bool is_offset(char c) {
  c = upper(c);
  return is_digit(c) || c == 'L' || c == '@' || (c >= '!' && c <= ')');
}

// The base position the first character names on line.
int base_of(char first, std::string_view line, const column_layout& layout) {
  first = upper(first);
  if (is_digit(first)) return (first - '0') * 10;
  if (first == 'C') return 13;
  if (first == 'N') return layout.n_column;
  int pos = layout.m_column;
  while (pos < static_cast<int>(line.size()) && line[static_cast<size_t>(pos)] == ' ') ++pos;
  return pos;
}

// Checks where an accepted pair resolved: a digit offset counts from the base; a
// word-end offset k lands k before the first position at or after the base that
// ends the word (a blank, a slash, or the end of the line).
void check_resolved(std::string_view text, std::string_view line, const column_layout& layout, int got) {
  const int base = base_of(text[0], line, layout);
  const char offset = upper(text[1]);
  if (is_digit(offset)) {
    fuzz::require(got == base + (offset - '0') - 1, "a digit offset counts from the base");
    return;
  }
  const int k = offset == 'L' ? 1 : offset == '@' ? 0 : offset - 32;
  const int word_end = got + k;
  const int length = static_cast<int>(line.size());
  fuzz::require(word_end >= base, "the word ends at or after its base");
  fuzz::require(word_end >= length || ends_word(line[static_cast<size_t>(word_end)]),
                "the word ends at a blank, a slash or the end of the line");
  for (int i = base; i < word_end && i < length; ++i)
    fuzz::require(!ends_word(line[static_cast<size_t>(i)]), "a word holds no blank or slash");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  reset_settings();
  const column_layout& layout = (data[2] & 1) != 0 ? wide_layout : narrow_layout;
  const std::string_view text(reinterpret_cast<const char*>(data), 2);
  size_t length = size - 3;
  if (length > max_piece_length) length = max_piece_length;
  const std::unique_ptr<char[]> bytes(new char[length]);
  std::memcpy(bytes.get(), data + 3, length);
  const std::string_view line(bytes.get(), length);

  column_spec specifier = 0;
  const test_support::captured parsed =
      test_support::capture_output([&] { specifier = parse_column_spec(text); });
  const bool valid = is_base(text[0]) && is_offset(text[1]) && !(text[0] == '0' && text[1] == '0');
  if (parsed.status == -1) {
    fuzz::require(valid, "only a base and an offset parse");
    fuzz::require(parsed.out.empty() && parsed.err.empty(), "parsing writes nothing");
    check_resolved(text, line, layout, resolve_column(line, specifier, layout));
  } else {
    fuzz::require(!valid, "a base and an offset always parse");
    fuzz::require(parsed.status == 1 && parsed.code == 14,
                  "a bad pair ends the run with code 14");
  }

  // Any value at all, even one the parser never makes.
  const auto raw = static_cast<column_spec>(data[0] | data[1] << 8);
  const int got = resolve_column(line, raw, layout);
  fuzz::require(got >= -15 && got <= 255 + 15, "a position stays near the line");
  reset_settings();
  return 0;
}
