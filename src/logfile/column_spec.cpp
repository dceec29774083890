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

namespace {

// The base position of a specifier of 256 or more on line.
int spec_base(std::string_view line, column_spec specifier, const column_layout& layout) {
  if (specifier & spec_m_base) {
    int pos = layout.m_column;
    while (!at_end(line, pos) && line[static_cast<size_t>(pos)] == ' ') ++pos;
    return pos;
  }
  if (specifier & spec_n_base) return layout.n_column;
  return specifier & 0xFF;
}

struct byte_flags {
  bool of[256];
};

constexpr byte_flags word_stops() {
  byte_flags t{};
  t.of[static_cast<unsigned char>(' ')] = true;
  t.of[static_cast<unsigned char>('/')] = true;
  return t;
}

// One look-up a byte instead of two compares: the scan of the callsign is the
// longest loop of a data line.
constexpr byte_flags word_stop = word_stops();

// The position just after the word that starts at pos: the first blank, slash or
// end of the text from pos on.
int word_end(std::string_view line, int pos) {
  if (pos < 0) return pos;
  const auto* const text = reinterpret_cast<const unsigned char*>(line.data());
  const int size = static_cast<int>(line.size());
  while (pos < size && !word_stop.of[text[pos]]) ++pos;
  return pos;
}

int16_t from_base(column_spec specifier, int base, int end) {
  const int k = (specifier >> 8) & 0x0F;
  if (!(specifier & spec_word_end)) return static_cast<int16_t>(base + k - 1);
  return static_cast<int16_t>(end - k);
}

}  // namespace

int16_t resolve_column(std::string_view line, column_spec specifier, const column_layout& layout) {
  int16_t position;
  resolve_columns(line, &specifier, 1, &position, layout);
  return position;
}

void resolve_columns(std::string_view line, const column_spec* specs, int count, int16_t* positions,
                     const column_layout& layout) {
  int scanned_base = -1;
  int scanned_end = -1;
  for (int i = 0; i < count; ++i) {
    const column_spec specifier = specs[i];
    if (specifier < 256) {
      positions[i] = static_cast<int16_t>(specifier);
      continue;
    }
    const int base = spec_base(line, specifier, layout);
    if ((specifier & spec_word_end) && base != scanned_base) {
      scanned_base = base;
      scanned_end = word_end(line, base);
    }
    positions[i] = from_base(specifier, base, scanned_end);
  }
}
