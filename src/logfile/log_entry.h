// Log entries: one per data line of the log, in file order.
//
// The reader creates them, the allocation links and letters them, the rewriter
// reads their letters back in the same order. entry_list chains all of them
// through next; each band's entries are also chained, in the same order, through
// next_in_band, so that a band's work never walks the other bands.
// Always: entry_list and the band chains hold the entries in file order, and
// band_count[b] is the length of band b's chain.
// Entries come from large blocks and live until release_entries().
#pragma once

#include <cstdint>
#include <string_view>

constexpr int band_total = 12;
constexpr int max_key_length = 6;

struct log_entry {
  log_entry* next;
  log_entry* next_in_band;
  uint32_t candidates;  // front link of the entry's candidate list, 0 for none
  uint8_t band;         // index into band_table
  char letter;          // ' ' until a letter is allocated, then 'A' to 'Z'
  char key[max_key_length];  // the first settings.key_length characters are in force
};

// The band names in index order.
constexpr std::string_view band_table[band_total] = {
    "1.9", "3.5", "7", "14", "21", "28", "50", "144", "430", "1200", "2400", "5600"};

extern log_entry* entry_list;
extern log_entry* band_first[band_total];
extern uint32_t band_count[band_total];

// A new entry with band and key, appended to entry_list and to its band's chain;
// the letter is a blank. Ends the run with code 1 when the heap is exhausted.
log_entry* new_log_entry(uint8_t band, std::string_view key);

// Gives back every entry; the list, the chains and the counts are empty again.
void release_entries();
