#include "logfile/log_entry.h"

#include <cstdlib>

#include "base/errors.h"

uint32_t band_count[band_total] = {};
uint64_t entry_total = 0;
uint32_t band_lettered_end[band_total] = {};
int record_slots = 0;
block_table entry_blocks[band_total];
bool wide_records = false;
int record_shift = 0;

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

struct byte_letters {
  int8_t of[256];
};

constexpr byte_letters letters_of_bytes() {
  byte_letters t{};
  for (int b = 0; b < 256; ++b) t.of[b] = static_cast<int8_t>(letter_index(static_cast<char>(b)));
  return t;
}

constexpr byte_letters letter_of_byte = letters_of_bytes();

// For each letter byte a bit of its own, 0 to 51 ("a" to "z" after "A" to "Z");
// every other byte shares bit 63, which no letter byte has.
constexpr byte_letters letter_byte_bits() {
  byte_letters t{};
  for (int b = 0; b < 256; ++b) {
    const int letter = letter_index(static_cast<char>(b));
    t.of[b] = static_cast<int8_t>(letter < 0 ? 63 : b >= 'a' ? letter + letter_count : letter);
  }
  return t;
}

constexpr byte_letters letter_byte_bit = letter_byte_bits();

// The letters of a key of length bytes as the slots of a record hold them, 5 bits
// each, no_letter in the slots of a record of capacity slots left over. The key
// lists the last specifier's character first; each letter taken goes below those
// taken before, so the first specifier's letter ends in slot 0. A byte that also
// stands earlier in the key counts there, at the place of the later specifier.
// Without branches: which bytes are letters, and which repeat, is as good as random.
template <int length, int capacity>
entry_record slots_of(const char* c) {
  constexpr uint32_t all_blank = (uint32_t{1} << (letter_bits * capacity)) - 1;
  uint32_t letters = 0;
  int n = 0;
  // Only a letter byte can count, and a byte equal to a letter byte is that very
  // letter byte: for a short key a compare with each earlier byte tells whether
  // one stands earlier; for a longer one a bit for each of the 52 letter bytes met
  // so far does, one test instead of a compare with every earlier byte.
  uint64_t met = 0;
  for (int i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(c[i]);
    const int letter = letter_of_byte.of[byte];
    bool counts;
    if constexpr (length <= narrow_slots) {
      bool earlier = false;
      for (int j = 0; j < i; ++j) earlier = earlier || c[j] == c[i];
      counts = letter >= 0 && !earlier;
    } else {
      const uint64_t bit = uint64_t{1} << letter_byte_bit.of[byte];
      counts = letter >= 0 && (met & bit) == 0;
      met |= bit;
    }
    letters = counts ? letters << letter_bits | static_cast<uint32_t>(letter) : letters;
    n += counts;
  }
  return letters | (all_blank & ~((uint32_t{1} << (letter_bits * n)) - 1));
}

// The one way of storing of this run, chosen at its first entry by record_slots
// and width: 0 to 3 for 16-bit records of that many slots, 4 to 6 for 32-bit
// ones; -1 before the first entry.
int store_kind = -1;

// Three letters and the assigned bit fill 16 bits; more key specifiers take 32.
void choose_width() {
  wide_records = settings.key_length > narrow_slots;
  const int capacity = wide_records ? max_key_length : narrow_slots;
  record_slots = settings.key_length < capacity ? settings.key_length : capacity;
  record_shift = block_shift - (wide_records ? 2 : 1);
  store_kind = record_slots;
}

// A band's next block, when its entries fill the blocks it has. A band of 2^32
// entries, whose places would not fit 32 bits, is out of memory as far as the
// program is concerned.
void add_band_block(uint8_t band) {
  if (band_count[band] > UINT32_MAX - (1u << record_shift)) fail(code::malloc_failed);
  add_block(entry_blocks[band]);
}

// Stores a new entry of band with key, whose first length characters, blanks
// where key is shorter, make its record, in the blocks it has: the band's and the
// line bands' blocks hold room for it.
template <typename record_type, int length, int capacity>
[[gnu::always_inline]] inline entry_ref store_entry(uint8_t band, std::string_view key) {
  constexpr int shift = block_shift - (sizeof(record_type) == 2 ? 1 : 2);
  const entry_ref e{band, band_count[band]};
  const char* letters = key.data();
  char padded[length > 0 ? length : 1];
  if (key.size() < static_cast<size_t>(length)) {
    for (size_t i = 0; i < static_cast<size_t>(length); ++i) padded[i] = i < key.size() ? key[i] : ' ';
    letters = padded;
  }
  static_cast<record_type*>(entry_blocks[band].blocks[e.index >> shift])[e.index & ((1u << shift) - 1)] =
      static_cast<record_type>(slots_of<length, capacity>(letters) << 1);
  band_count[band] = e.index + 1;

  const uint64_t line = entry_total++;
  uint8_t& pair = static_cast<uint8_t*>(line_bands.blocks[line >> lines_shift])[(line & lines_mask) >> 1];
  pair = (line & 1) != 0 ? static_cast<uint8_t>(pair | band << 4) : band;
  return e;
}

template <typename record_type>
constexpr uint32_t records_per_block = 1u << (block_shift - (sizeof(record_type) == 2 ? 1 : 2));

// Whether the next entry of band starts a block of its band's or of the line
// bands'.
template <typename record_type>
[[gnu::always_inline]] inline bool blocks_due(uint8_t band) {
  return (band_count[band] & (records_per_block<record_type> - 1)) == 0 || (entry_total & lines_mask) == 0;
}

template <typename record_type>
[[gnu::always_inline]] inline void add_due_blocks(uint8_t band) {
  if ((band_count[band] & (records_per_block<record_type> - 1)) == 0) add_band_block(band);
  if ((entry_total & lines_mask) == 0) add_block(line_bands);
}

// The entry that starts a block: the blocks first, out of the way of every
// other entry.
template <typename record_type, int length, int capacity>
[[gnu::noinline]] entry_ref add_entry_with_blocks(uint8_t band, std::string_view key) {
  add_due_blocks<record_type>(band);
  return store_entry<record_type, length, capacity>(band, key);
}

// A new entry of band with key (new_log_entry). A 16-bit record's entry calls
// nothing where no block is due. The longer work of a 32-bit one needs the
// registers a call saves either way, and the blocks' calls in line cost it less
// than a second function (bench/RESULTS.md).
template <typename record_type, int length, int capacity>
entry_ref add_entry(uint8_t band, std::string_view key) {
  if constexpr (sizeof(record_type) == 2) {
    if (blocks_due<record_type>(band)) return add_entry_with_blocks<record_type, length, capacity>(band, key);
  } else {
    add_due_blocks<record_type>(band);
  }
  return store_entry<record_type, length, capacity>(band, key);
}

// The way of storing of each store_kind.
constexpr entry_store_fn stores[] = {
    add_entry<uint16_t, 0, narrow_slots>,   add_entry<uint16_t, 1, narrow_slots>,
    add_entry<uint16_t, 2, narrow_slots>,   add_entry<uint16_t, 3, narrow_slots>,
    add_entry<uint32_t, 4, max_key_length>, add_entry<uint32_t, 5, max_key_length>,
    add_entry<uint32_t, 6, max_key_length>,
};

entry_key_fn entry_key_hook = nullptr;

entry_ref watched_entry(uint8_t band, std::string_view key) {
  if (entry_key_hook != nullptr) entry_key_hook(band, key);
  return stores[store_kind](band, key);
}

// The store in force: the first entry's choice, or the watched one.
void choose_store() { entry_store = entry_key_hook != nullptr ? watched_entry : stores[store_kind]; }

entry_ref first_entry(uint8_t band, std::string_view key) {
  choose_width();
  choose_store();
  return entry_store(band, key);
}

}  // namespace

entry_store_fn entry_store = first_entry;

void watch_entry_keys(entry_key_fn hook) {
  entry_key_hook = hook;
  if (store_kind >= 0) choose_store();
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
    band_lettered_end[b] = 0;
  }
  release_blocks(line_bands);
  entry_total = 0;
  record_slots = 0;
  wide_records = false;
  record_shift = 0;
  store_kind = -1;
  entry_store = first_entry;
}
