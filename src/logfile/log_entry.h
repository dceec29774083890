// Log entries: one per data line of the log, kept small, since a log may hold tens
// of millions of lines.
//
// The reader makes them, the allocation letters them, the rewriter reads their
// letters back in file order. An entry is one record of its band, 16 bits when the
// key has at most three specifiers, 32 bits otherwise: an "assigned" bit, then its
// candidate letters, 5 bits each, in the order of the key specifiers (the first
// specifier's letter in slot 0), then no_letter in the slots left. The allocation
// sets slots to no_letter as an entry gives its letters up; once the entry is given
// a letter, its record holds that letter in slot 0, with the assigned bit set. A
// band's records lie in blocks of its own, in file order, so that a band's work
// reads them like an array and never the other bands; an entry is named by its
// band and its place among the band's entries. Beside them is the band of every
// data line in file order, 4 bits a line, so that entry_cursor meets the entries
// again in file order. A line costs 2.5 bytes, or 4.5 with more than three key
// specifiers.
// Always: band_count[b] is the number of band b's entries, entry_total the number
// of all of them; only the first record_slots slots of a record ever hold letters;
// band_lettered_end[b] is the place after band b's last entry that has a letter.
// Entries live until release_entries().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/settings.h"
#include "logfile/band_table.h"

// A line's band is kept in 4 bits, and an entry's in a byte.
static_assert(band_total <= 16, "the band of every line is kept in 4 bits");
constexpr int letter_count = 26;

// -1 for every byte but "A" to "Z" and "a" to "z", which give 0 to 25.
constexpr int letter_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

constexpr char letter_char(int letter) { return static_cast<char>('A' + letter); }

// One entry: its band and its place among the band's entries in file order. The
// order of refs, band first, is the order the allocation links entries in.
struct entry_ref {
  uint8_t band;
  uint32_t index;
  bool operator==(const entry_ref&) const = default;
};

using entry_record = uint32_t;

constexpr entry_record assigned_bit = 1;
constexpr int letter_bits = 5;
constexpr uint32_t no_letter = (1u << letter_bits) - 1;

// The letter in slot i of a record, or no_letter.
constexpr uint32_t slot_letter(entry_record r, int i) {
  return (r >> (1 + letter_bits * i)) & no_letter;
}

// The record with slot i set to letter (or no_letter).
constexpr entry_record with_slot(entry_record r, int i, uint32_t letter) {
  const int shift = 1 + letter_bits * i;
  return (r & ~(entry_record{no_letter} << shift)) | (entry_record{letter} << shift);
}

extern uint32_t band_count[band_total];
extern uint64_t entry_total;
// Kept up as letters are given, so that the passes after the allocation, which
// stop at the last lettered entry of every band, need not look for it.
extern uint32_t band_lettered_end[band_total];
// The slots that can hold letters: key_length, at most 3 in a 16-bit record and 6
// in a 32-bit one; the slots after them always hold no_letter.
extern int record_slots;
constexpr int narrow_slots = 3;

// Blocks of block_bytes each that never move, listed in the order they were added.
struct block_table {
  void** blocks = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
};
constexpr int block_shift = 16;
constexpr uint32_t block_bytes = 1u << block_shift;

// Each band's records, and how they lie in the blocks. The width and record_slots
// are chosen at the first entry of a run, from the key_length then in force.
extern block_table entry_blocks[band_total];
extern bool wide_records;  // 32-bit records rather than 16-bit ones
extern int record_shift;   // records per block, as a power of two

inline entry_record record_at(entry_ref e) {
  void* const block = entry_blocks[e.band].blocks[e.index >> record_shift];
  const uint32_t at = e.index & ((1u << record_shift) - 1);
  return wide_records ? static_cast<uint32_t*>(block)[at] : static_cast<uint16_t*>(block)[at];
}

inline void set_record(entry_ref e, entry_record r) {
  void* const block = entry_blocks[e.band].blocks[e.index >> record_shift];
  const uint32_t at = e.index & ((1u << record_shift) - 1);
  if (wide_records) static_cast<uint32_t*>(block)[at] = r;
  else static_cast<uint16_t*>(block)[at] = static_cast<uint16_t>(r);
}

// An entry as the reader hands it in, with others: its band, and the first
// settings.key_length characters of its key as new_log_entry takes them.
struct staged_entry {
  uint8_t band;
  char key[max_key_length];
};

// New entries, one for each of the n staged ones, in their order, as
// new_log_entry makes each: the reader's way, a batch of lines at a time, so that
// what the store keeps track of stays at hand from one entry to the next. Ends the
// run with code 1 when the heap is exhausted.
// The way of storing is chosen once, at the first entry after release_entries(),
// so that each batch after it is one call with nothing left to decide.
using entry_store_fn = void (*)(const staged_entry* entries, size_t n);
extern entry_store_fn entry_store;
inline void new_log_entries(const staged_entry* entries, size_t n) { entry_store(entries, n); }

// A new entry of band with the first settings.key_length characters of key (blanks
// where key is shorter), as the reader lists them: the last specifier's character
// first. A byte met earlier in the key is passed over, so that when two specifiers
// select the same character it counts at the place of the later one; "A" and "a"
// are different bytes and give the entry the letter A twice. The entry has no
// letter yet. Ends the run with code 1 when the heap is exhausted.
entry_ref new_log_entry(uint8_t band, std::string_view key);

// When set (non-null), sees every entry's band and key (its first
// settings.key_length characters) as it is stored, before only the key's letters
// are kept: for tests and tools that check what the reader selected. Null again
// to stop.
using entry_key_fn = void (*)(uint8_t band, std::string_view key);
void watch_entry_keys(entry_key_fn hook);

// The letter the entry was given, "A" to "Z", or a blank.
inline char entry_letter(entry_ref e) {
  const entry_record r = record_at(e);
  return (r & assigned_bit) != 0 ? letter_char(static_cast<int>(slot_letter(r, 0))) : ' ';
}

// Gives the entry a letter (0 to 25); its candidate letters are gone.
inline void give_letter(entry_ref e, int letter) {
  set_record(e, assigned_bit | entry_record{static_cast<uint32_t>(letter)} << 1);
  if (e.index >= band_lettered_end[e.band]) band_lettered_end[e.band] = e.index + 1;
}

// A walk over all entries in file order, from the first data line on.
struct entry_cursor {
  uint64_t line = 0;  // the entries passed
  uint32_t next[band_total] = {};  // per band, the place of its next entry
};

inline bool at_end(const entry_cursor& c) { return c.line == entry_total; }

// The entry of the next data line; the cursor moves past it. Only called before
// at_end.
entry_ref next_entry(entry_cursor& c);

inline char next_entry_letter(entry_cursor& c) { return entry_letter(next_entry(c)); }

// The place after the band's last entry that has a letter, 0 when none has.
inline uint32_t lettered_end(uint8_t band) { return band_lettered_end[band]; }

// Gives back every entry; the blocks and the counts are empty again.
void release_entries();
