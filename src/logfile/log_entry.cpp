#include "logfile/log_entry.h"

#include <cstdlib>

#include "base/errors.h"

uint32_t band_count[band_total] = {};
uint64_t entry_total = 0;
int record_slots = 0;
block_table entry_blocks[band_total];
bool wide_records = false;
int record_shift = 0;
entry_key_fn entry_key_hook = nullptr;

namespace {

// The band of every data line, two lines a byte, the earlier one in the low half.
block_table line_bands;
constexpr int lines_shift = block_shift + 1;  // lines per block, as a power of two
constexpr uint64_t lines_mask = (uint64_t{1} << lines_shift) - 1;

// Adds a block to the table. Entries come from blocks of many, never one heap
// request per line.
void add_block(block_table& table) {
  if (table.count == table.capacity) {
    // A table that would pass 2^32 blocks is out of memory as far as the program is
    // concerned.
    if (table.capacity == UINT32_MAX / 2 + 1) fail(code::malloc_failed);
    const uint32_t capacity = table.capacity == 0 ? 16 : table.capacity * 2;
    auto* grown = static_cast<void**>(std::realloc(table.blocks, capacity * sizeof(void*)));
    if (grown == nullptr) fail(code::malloc_failed);
    table.blocks = grown;
    table.capacity = capacity;
  }
  void* const block = std::malloc(block_bytes);
  if (block == nullptr) fail(code::malloc_failed);
  table.blocks[table.count++] = block;
}

void release_blocks(block_table& table) {
  for (uint32_t b = 0; b < table.count; ++b) std::free(table.blocks[b]);
  std::free(table.blocks);
  table = block_table{};
}

// Three letters and the assigned bit fill 16 bits; more key specifiers take 32.
void choose_width() {
  wide_records = settings.key_length > 3;
  record_slots = wide_records ? max_key_length : 3;
  record_shift = block_shift - (wide_records ? 2 : 1);
}

// The record of a key: its letters in key order, each byte once, listed the other
// way round, so that the first specifier's letter comes first.
entry_record record_of(std::string_view key) {
  const int key_length = settings.key_length < record_slots ? settings.key_length : record_slots;
  char chars[max_key_length];
  for (int i = 0; i < key_length; ++i) chars[i] = static_cast<size_t>(i) < key.size() ? key[static_cast<size_t>(i)] : ' ';
  uint32_t letters[max_key_length];
  int n = 0;
  for (int i = 0; i < key_length; ++i) {
    bool seen = false;
    for (int j = 0; j < i; ++j) seen = seen || chars[j] == chars[i];
    const int letter = letter_index(chars[i]);
    if (!seen && letter >= 0) letters[n++] = static_cast<uint32_t>(letter);
  }
  entry_record r = 0;
  for (int i = 0; i < record_slots; ++i) r = with_slot(r, i, i < n ? letters[n - 1 - i] : no_letter);
  return r;
}

}  // namespace

entry_ref new_log_entry(uint8_t band, std::string_view key) {
  if (entry_key_hook != nullptr) entry_key_hook(band, key);
  if (record_slots == 0) choose_width();
  if (band_count[band] == UINT32_MAX) fail(code::malloc_failed);

  const entry_ref e{band, band_count[band]};
  if ((e.index >> record_shift) == entry_blocks[band].count) add_block(entry_blocks[band]);
  set_record(e, record_of(key));
  ++band_count[band];

  const uint64_t line = entry_total++;
  if ((line >> lines_shift) == line_bands.count) add_block(line_bands);
  uint8_t& pair = static_cast<uint8_t*>(line_bands.blocks[line >> lines_shift])[(line & lines_mask) >> 1];
  pair = (line & 1) != 0 ? static_cast<uint8_t>(pair | band << 4) : band;
  return e;
}

entry_ref next_entry(entry_cursor& c) {
  const uint64_t line = c.line++;
  const uint8_t pair = static_cast<const uint8_t*>(line_bands.blocks[line >> lines_shift])[(line & lines_mask) >> 1];
  const auto band = static_cast<uint8_t>((line & 1) != 0 ? pair >> 4 : pair & 0x0F);
  return entry_ref{band, c.next[band]++};
}

void release_entries() {
  for (int b = 0; b < band_total; ++b) {
    release_blocks(entry_blocks[b]);
    band_count[b] = 0;
  }
  release_blocks(line_bands);
  entry_total = 0;
  record_slots = 0;
  wide_records = false;
  record_shift = 0;
}
