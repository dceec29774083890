// Log entries: one per data line of the log, in file order.
//
// The reader creates them, the allocation links and letters them, the rewriter
// reads their letters back in the same order. entry_list chains all of them
// through next. Each band's entries come from blocks of their own, filled in file
// order, so that a band's work walks its blocks like arrays and never the other
// bands. An entry is also named by a 32-bit ref, half the size of a pointer, which
// the candidate links hold.
// Always: entry_list, and each band's blocks from the oldest on, hold the entries
// in file order; band_count[b] is the number of band b's entries.
// Entries come from large blocks and live, and keep their refs, until
// release_entries().
#pragma once

#include <cstdint>
#include <string_view>

#include "base/settings.h"

constexpr int band_total = 12;

struct log_entry {
  log_entry* next;
  uint32_t ref;         // the entry's own 32-bit name, see entry_at()
  uint32_t candidates;  // front link of the entry's candidate list, 0 for none
  uint8_t band;         // index into band_table
  char letter;          // ' ' until a letter is allocated, then 'A' to 'Z'
  char key[max_key_length];  // the first settings.key_length characters are in force
};

constexpr uint32_t block_shift = 14;
constexpr uint32_t entries_per_block = 1u << block_shift;

// A block of one band: its first used entries are taken, in file order, and newer
// is the band's next block (nullptr for the newest).
struct entry_block {
  entry_block* newer;
  uint32_t number;  // the block's place among all blocks, the high part of a ref
  uint32_t used;
  log_entry entries[entries_per_block];
};

// The band names in index order.
constexpr std::string_view band_table[band_total] = {
    "1.9", "3.5", "7", "14", "21", "28", "50", "144", "430", "1200", "2400", "5600"};

extern log_entry* entry_list;
extern entry_block* band_blocks[band_total];  // the oldest block of each band
extern uint32_t band_count[band_total];
extern entry_block** all_blocks;  // every block, by number

// A new entry with band and key, appended to entry_list and to its band's newest
// block; the letter is a blank. Ends the run with code 1 when the heap is exhausted.
log_entry* new_log_entry(uint8_t band, std::string_view key);

// The entry whose ref is given: the block's number above block_shift bits, the
// entry's index in the block below them.
inline log_entry* entry_at(uint32_t ref) {
  return &all_blocks[ref >> block_shift]->entries[ref & (entries_per_block - 1)];
}

// The block of e's band that holds e.
inline entry_block* block_of(const log_entry* e) { return all_blocks[e->ref >> block_shift]; }

// The first entry of band b in file order, or nullptr when the band has none.
inline log_entry* first_of_band(int b) {
  return band_blocks[b] != nullptr ? &band_blocks[b]->entries[0] : nullptr;
}

// Gives back every entry; the list, the blocks and the counts are empty again.
void release_entries();
