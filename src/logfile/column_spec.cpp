#include "logfile/column_spec.h"

#include "base/errors.h"
#include "base/text.h"

namespace {

// True when pos lies outside the line's text. A scan that reaches the end of the
// text stops there, whatever the buffer held beyond it.
bool at_end(std::string_view line, int pos) {
  return pos < 0 || static_cast<size_t>(pos) >= line.size();
}

}  // namespace

column_spec parse_column_spec(std::string_view text) {
  if (text.size() < 2) fail(code::argument);
  uint32_t value;
  const char base = ascii_upper(text[0]);
  if (base >= '0' && base <= '9')
    value = static_cast<uint32_t>(base - '0') * 10;
  else if (base == 'C')
    value = 13;
  else if (base == 'N')
    value = spec_n_base;
  else if (base == 'M')
    value = spec_m_base;
  else
    fail(code::argument);

  const char offset = ascii_upper(text[1]);
  if (offset >= '0' && offset <= '9') {
    const uint32_t d = static_cast<uint32_t>(offset - '0');
    if (value < 256) {
      // "00" would come out as -1, which names no column.
      if (value == 0 && d == 0) fail(code::argument);
      value = value + d - 1;
    } else {
      value += d * 256;
    }
  } else if (offset >= '!' && offset <= ')') {
    value += static_cast<uint32_t>(offset - 32) * 256 + spec_word_end;
  } else if (offset == 'L') {
    value += 0x100 + spec_word_end;
  } else if (offset == '@') {
    value += spec_word_end;
  } else {
    fail(code::argument);
  }
  return static_cast<column_spec>(value);
}

// load_within for a text shorter than eight bytes, out of the way of the common
// line's code.
uint64_t line_bytes::load_short(const char* text, size_t size, size_t i) {
  uint64_t w = 0;
  for (size_t n = 0; i + n < size; ++n) w |= uint64_t{static_cast<unsigned char>(text[i + n])} << (8 * n);
  return w;
}

int column_rule::word_end_after(std::string_view line, int pos) {
  using namespace line_bytes;
  const int size = static_cast<int>(line.size());
  for (; pos < size; pos += 8) {
    const uint64_t stops = word_stops(load_within(line.data(), line.size(), static_cast<size_t>(pos)));
    if (stops != 0) return pos + first_marked(stops);
  }
  return size;
}

int16_t column_rule::resolve_other(std::string_view line, column_spec specifier, const column_layout& layout,
                                   word_scan& scan) {
  int base = base_search_start(specifier, layout);
  if (specifier & spec_m_base)
    while (!at_end(line, base) && line[static_cast<size_t>(base)] == ' ') ++base;
  const int k = offset_of(specifier);
  if (!(specifier & spec_word_end)) return static_cast<int16_t>(base + k - 1);
  return static_cast<int16_t>(back_from_word_end(line, base, k, scan));
}

int16_t resolve_column(std::string_view line, column_spec specifier, const column_layout& layout) {
  int16_t position;
  resolve_columns(line, &specifier, 1, &position, layout);
  return position;
}
