#include "logfile/line_rules.h"

#include <cstring>

namespace {

// The band a data line gives in layout, -1 for none or for a line too short.
int band_of(std::string_view piece, const column_layout& layout) {
  uint8_t band = 0;
  return read_band(piece, layout, &band) == line_error::none ? band : -1;
}

// The characters of a data line's key, in entry order.
void key_of(std::string_view piece, const column_layout& layout, const column_spec* specs, int count,
            char* key) {
  int16_t positions[max_key_length];
  read_key(piece, specs, count, layout, positions, key);
}

}  // namespace

void read_any_key(std::string_view piece, const key_reading& key, const column_layout& layout, int16_t* positions,
                  char* entry_key) {
  column_rule::word_scan scan;
  for (int i = 0; i < key.count; ++i) {
    const int p = column_rule::resolve_in(piece, key.specs[i], layout, scan);
    positions[i] = static_cast<int16_t>(p);
    entry_key[key.count - 1 - i] = char_at(piece, p);
  }
}

namespace {

// Whether the key's reading can see the byte at pos at all: every specifier
// looks at its position, one that counts from a word at the words's bytes from
// its base to the blank or slash after it, one based on the M column at the
// blanks before its base too.
bool key_reads(int pos, const column_layout& layout, const column_spec* specs, int count,
               const int16_t* positions) {
  for (int i = 0; i < count; ++i) {
    const column_spec s = specs[i];
    int first = positions[i];
    int last = positions[i];
    if (!is_plain_position(s)) {
      first = column_rule::base_search_start(s, layout);
      const int k = column_rule::offset_of(s);
      last = positions[i] + (k > 1 ? k : 1);
    }
    if (pos >= first && pos <= last) return true;
  }
  return false;
}

// Whether the band's reading can see the byte at pos: the blanks before the
// token, and the token as far as match_band takes it.
bool band_reads(std::string_view piece, int pos, const column_layout& layout) {
  std::string_view field;
  const auto frequency_column = static_cast<size_t>(layout.frequency_column);
  if (!frequency_field(piece, layout, &field) || static_cast<size_t>(pos) < frequency_column) return false;
  return static_cast<size_t>(pos) < frequency_column + find_frequency_token(field).taken;
}

}  // namespace

reading_change reads_back_otherwise(std::string_view piece, const column_layout& layout, int write_pos,
                                    char written, const column_spec* key_specs, int key_length,
                                    const int16_t* key_positions) {
  const auto at = static_cast<size_t>(write_pos);
  if (piece.size() > max_piece_length || piece[at] == written) return reading_change{false, false, -1};
  const bool band_may = band_reads(piece, write_pos, layout);
  const bool key_may = key_reads(write_pos, layout, key_specs, key_length, key_positions);
  if (!band_may && !key_may) return reading_change{false, false, -1};
  char changed[max_piece_length];
  std::memcpy(changed, piece.data(), piece.size());
  changed[at] = written;
  const std::string_view after(changed, piece.size());
  reading_change r{false, false, -1};
  if (band_may) {
    r.band_after = band_of(after, layout);
    r.band = band_of(piece, layout) != r.band_after;
  }
  if (key_may) {
    char before_key[max_key_length];
    char after_key[max_key_length];
    key_of(piece, layout, key_specs, key_length, before_key);
    key_of(after, layout, key_specs, key_length, after_key);
    r.key = std::memcmp(before_key, after_key, static_cast<size_t>(key_length)) != 0;
  }
  return r;
}
