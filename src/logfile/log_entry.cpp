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

// The band of every data line, sixteen lines a 64-bit word, the earliest in the
// low four bits.
block_table line_bands;
constexpr int lines_shift = block_shift + 1;  // lines per block, as a power of two
constexpr uint64_t lines_mask = (uint64_t{1} << lines_shift) - 1;
constexpr int word_lines = 16;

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
struct byte_bits {
  uint64_t of[256];
};

constexpr byte_bits letter_byte_bits() {
  byte_bits t{};
  for (int b = 0; b < 256; ++b) {
    const int letter = letter_index(static_cast<char>(b));
    t.of[b] = uint64_t{1} << (letter < 0 ? 63 : b >= 'a' ? letter + letter_count : letter);
  }
  return t;
}

constexpr byte_bits letter_byte_bit = letter_byte_bits();

// The letters of a key of length bytes as the slots of a record hold them, 5 bits
// each, no_letter in the slots of a record of capacity slots left over. The key
// lists the last specifier's character first; each letter taken goes below those
// taken before, so the first specifier's letter ends in slot 0. A byte that also
// stands earlier in the key counts there, at the place of the later specifier.
// Every slot starts as no_letter, and each letter taken is shifted in below the
// others, so that the slots past the letters taken keep no_letter. Without
// branches: which bytes are letters, and which repeat, is as good as random.
template <int length, int capacity>
constexpr entry_record slots_of(const char* c) {
  constexpr uint32_t all_blank = (uint32_t{1} << (letter_bits * capacity)) - 1;
  uint32_t letters = all_blank;
  // Only a letter byte can count, and a byte equal to a letter byte is that very
  // letter byte: for a short key a compare with each earlier byte tells whether
  // one stands earlier; for a longer one a bit for each of the 52 letter bytes met
  // so far does, one test instead of a compare with every earlier byte, and the
  // bit that every other byte shares is met from the start.
  uint64_t met = uint64_t{1} << 63;
  for (int i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(c[i]);
    const int letter = letter_of_byte.of[byte];
    bool counts;
    if constexpr (length <= narrow_slots) {
      counts = letter >= 0;
      for (int j = 0; j < i; ++j) counts &= c[j] != c[i];
    } else {
      const uint64_t bit = letter_byte_bit.of[byte];
      counts = (met & bit) == 0;
      met |= bit;
    }
    const uint32_t taken = letters << letter_bits | static_cast<uint32_t>(letter);
    letters = counts ? taken : letters;
  }
  return letters & all_blank;
}

// The 16-bit record of every key of two bytes, made by slots_of at compile time,
// by what the record depends on: the letter of each byte (0 for none, 1 to 26),
// the second byte's taken as none where it is the first byte again. "A" and "a"
// are different bytes, so the second byte of each pair below is the lower-case
// one: both count. The default key's record is then two byte lookups, a compare
// and one load, with no table made at run time.
constexpr int pair_letters = letter_count + 1;

constexpr char pair_byte(int letter, char first) {
  return letter == 0 ? ' ' : static_cast<char>(first + letter - 1);
}

struct pair_table {
  uint16_t of[pair_letters][32];  // rows of 32, so that a row is a shift away
};

constexpr pair_table pair_records_of() {
  pair_table t{};
  for (int i = 0; i < pair_letters; ++i)
    for (int j = 0; j < pair_letters; ++j) {
      const char key[2] = {pair_byte(i, 'A'), pair_byte(j, 'a')};
      t.of[i][j] = static_cast<uint16_t>(slots_of<2, narrow_slots>(key) << 1);
    }
  return t;
}

constexpr pair_table pair_record = pair_records_of();

// Each byte's letter as the pair table counts it: 0 for none, 1 to 26.
constexpr byte_letters pair_letters_of_bytes() {
  byte_letters t{};
  for (int b = 0; b < 256; ++b) t.of[b] = static_cast<int8_t>(letter_of_byte.of[b] + 1);
  return t;
}

constexpr byte_letters pair_letter_of_byte = pair_letters_of_bytes();

// The record of a key of length bytes in a record of capacity slots.
template <typename record_type, int length, int capacity>
[[gnu::always_inline]] inline record_type record_of(const char* c) {
  if constexpr (length == 2 && capacity == narrow_slots) {
    const auto first = static_cast<unsigned char>(c[0]);
    const auto second = static_cast<unsigned char>(c[1]);
    const int repeat_or_letter = first == second ? 0 : pair_letter_of_byte.of[second];
    return pair_record.of[pair_letter_of_byte.of[first]][repeat_or_letter];
  } else {
    return static_cast<record_type>(slots_of<length, capacity>(c) << 1);
  }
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

// A band's next block, when its entries fill the blocks it has: count of them.
// A band of 2^32 entries, whose places would not fit 32 bits, is out of memory as
// far as the program is concerned.
void add_band_block(uint8_t band, uint32_t count) {
  if (count > UINT32_MAX - (1u << record_shift)) fail(code::malloc_failed);
  add_block(entry_blocks[band]);
}

// The line bands' blocks hold room for lines up to end.
void make_room_for_lines(uint64_t end) {
  while (uint64_t{line_bands.count} << lines_shift < end) add_block(line_bands);
}

inline uint64_t& line_band_word(uint64_t line) {
  return static_cast<uint64_t*>(line_bands.blocks[line >> lines_shift])[(line & lines_mask) / word_lines];
}

// Stores the n entries (new_log_entries) in 16- or 32-bit records of length
// slots. What the store keeps track of, each band's count and place and the word
// of line bands being filled, is held here from entry to entry and written back
// once, and before anything that can end the run: the stores of records and words
// never make the compiler read it again. The line bands' blocks are made first
// for the whole batch; a band's block is made by the entry that starts it.
template <typename record_type, int length, int capacity>
void add_entries(const staged_entry* entries, size_t n) {
  constexpr int shift = block_shift - (sizeof(record_type) == 2 ? 1 : 2);
  constexpr uint32_t in_block = (1u << shift) - 1;
  make_room_for_lines(entry_total + n);
  // Each band's next record and the end of its block; its count is the count at
  // start, from the record at start on, plus the records since.
  record_type* next[band_total];
  record_type* end[band_total];
  record_type* start[band_total];
  uint32_t base[band_total];
  for (int b = 0; b < band_total; ++b) {
    base[b] = band_count[b];
    const uint32_t in = base[b] & in_block;
    record_type* const block =
        in != 0 ? static_cast<record_type*>(entry_blocks[b].blocks[base[b] >> shift]) : nullptr;
    start[b] = next[b] = in != 0 ? block + in : nullptr;
    end[b] = in != 0 ? block + in_block + 1 : nullptr;
  }
  uint64_t line = entry_total;
  // The word being filled takes each line's band in at the top, the earlier ones
  // moving down, so that the word is whole after 16 lines: the lines of it that
  // stand before this batch go in at the top first.
  uint64_t word = line % word_lines != 0 ? line_band_word(line) << 4 * (word_lines - line % word_lines) : 0;
  // Before anything that can end the run, with the entries before the one of
  // line_now stored.
  const auto write_back = [&](uint64_t line_now) {
    for (int b = 0; b < band_total; ++b) band_count[b] = base[b] + static_cast<uint32_t>(next[b] - start[b]);
    entry_total = line_now;
    if (line_now % word_lines != 0) line_band_word(line_now) = word >> 4 * (word_lines - line_now % word_lines);
  };
  // The entry of line_now.
  const auto store = [&](const staged_entry& e, uint64_t line_now) __attribute__((always_inline)) {
    const uint8_t band = e.band;
    record_type* at = next[band];
    if (at == end[band]) {
      write_back(line_now);
      const uint32_t count = band_count[band];
      add_band_block(band, count);
      at = static_cast<record_type*>(entry_blocks[band].blocks[count >> shift]);
      base[band] = count;
      start[band] = at;
      end[band] = at + in_block + 1;
    }
    *at = record_of<record_type, length, capacity>(e.key);
    next[band] = at + 1;
    word = word >> 4 | uint64_t{band} << 60;
  };
  // One at a time up to a whole word's first line, then a word's 16 lines at a
  // time, laid out whole, with no test for the word's end.
  size_t i = 0;
  while (i < n) {
    if (line % word_lines == 0 && n - i >= word_lines) {
#pragma GCC unroll 16
      for (int k = 0; k < word_lines; ++k) store(entries[i + static_cast<size_t>(k)], line + static_cast<uint64_t>(k));
      i += word_lines;
      line += word_lines;
      line_band_word(line - 1) = word;
      continue;
    }
    store(entries[i++], line);
    if (++line % word_lines == 0) line_band_word(line - 1) = word;
  }
  write_back(line);
}

// The way of storing of each store_kind.
constexpr entry_store_fn stores[] = {
    add_entries<uint16_t, 0, narrow_slots>,   add_entries<uint16_t, 1, narrow_slots>,
    add_entries<uint16_t, 2, narrow_slots>,   add_entries<uint16_t, 3, narrow_slots>,
    add_entries<uint32_t, 4, max_key_length>, add_entries<uint32_t, 5, max_key_length>,
    add_entries<uint32_t, 6, max_key_length>,
};

entry_key_fn entry_key_hook = nullptr;

void watched_entries(const staged_entry* entries, size_t n) {
  for (size_t i = 0; i < n; ++i)
    entry_key_hook(entries[i].band, std::string_view(entries[i].key, static_cast<size_t>(record_slots)));
  stores[store_kind](entries, n);
}

// The store in force: the first entry's choice, or the watched one.
void choose_store() { entry_store = entry_key_hook != nullptr ? watched_entries : stores[store_kind]; }

void first_entries(const staged_entry* entries, size_t n) {
  choose_width();
  choose_store();
  entry_store(entries, n);
}

}  // namespace

entry_ref new_log_entry(uint8_t band, std::string_view key) {
  staged_entry e{band, {}};
  for (size_t i = 0; i < static_cast<size_t>(max_key_length); ++i) e.key[i] = i < key.size() ? key[i] : ' ';
  new_log_entries(&e, 1);
  return entry_ref{band, band_count[band] - 1};
}

entry_store_fn entry_store = first_entries;

void watch_entry_keys(entry_key_fn hook) {
  entry_key_hook = hook;
  if (store_kind >= 0) choose_store();
}

entry_ref next_entry(entry_cursor& c) {
  const uint64_t line = c.line++;
  const auto band = static_cast<uint8_t>(line_band_word(line) >> 4 * (line % word_lines) & 0x0F);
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
  entry_store = first_entries;
}
