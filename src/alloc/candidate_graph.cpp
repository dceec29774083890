#include "alloc/candidate_graph.h"

#include "base/errors.h"
#include "base/settings.h"

letter_slot letter_table[letter_slots];
uint32_t urgency_stack[stack_count + 1];
link_pool links;
cell_pool cells;

int letter_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

char letter_char(int letter) { return static_cast<char>('A' + letter); }

void reset_tables() {
  for (uint32_t& top : urgency_stack) top = 0;
  for (letter_slot& slot : letter_table) slot = letter_slot{0, 0};
}

namespace {

// Puts the link at index, already taken from the pool, at the front of both lists.
void link_at(uint32_t index, log_entry* entry, int letter) {
  letter_slot& slot = letter_table[letter];
  candidate_link& link = links.at(index);
  link.letter = static_cast<uint16_t>(letter);
  link.entry = entry->ref;
  link.prev_in_entry = 0;
  link.next_in_entry = entry->candidates;
  link.prev_in_letter = 0;
  link.next_in_letter = slot.head;
  if (entry->candidates != 0) links.at(entry->candidates).prev_in_entry = index;
  if (slot.head != 0) links.at(slot.head).prev_in_letter = index;
  entry->candidates = index;
  slot.head = index;
  ++slot.holders;
}

// The distinct letters of the entry's key, in key order; returns how many. A byte
// met earlier in the same key is passed over.
int key_letters(const log_entry* e, int key_length, uint8_t letters[max_key_length]) {
  int n = 0;
  for (int i = 0; i < key_length; ++i) {
    bool seen = false;
    for (int j = 0; j < i; ++j) seen = seen || e->key[j] == e->key[i];
    if (seen) continue;
    const int letter = letter_index(e->key[i]);
    if (letter >= 0) letters[n++] = static_cast<uint8_t>(letter);
  }
  return n;
}

}  // namespace

void link_candidate(log_entry* entry, int letter) { link_at(links.take(), entry, letter); }

void build_candidates(int band) {
  // The band is linked in runs of entries, each run in two passes: one finds each
  // entry's letters and counts the links each letter gets, the other makes them.
  // Each letter's links of a run get consecutive indices, the first linked the
  // highest, so that walking a letter's list front to back (clear_letter) reads
  // the pool in order instead of jumping through it. A run lies within one block.
  constexpr uint32_t run_length = 4096;
  static uint8_t run_letters[run_length][max_key_length];
  static uint8_t run_letter_count[run_length];
  const int key_length = settings.key_length;
  for (entry_block* block = band_blocks[band]; block != nullptr; block = block->newer) {
    for (uint32_t run_first = 0; run_first < block->used; run_first += run_length) {
      log_entry* const run = block->entries + run_first;
      const uint32_t left = block->used - run_first;
      const uint32_t entries = left < run_length ? left : run_length;
      uint32_t count[letter_count] = {};
      uint32_t total = 0;
      for (uint32_t n = 0; n < entries; ++n) {
        uint8_t* const letters = run_letters[n];
        const int k = key_letters(&run[n], key_length, letters);
        run_letter_count[n] = static_cast<uint8_t>(k);
        for (int i = 0; i < k; ++i) ++count[letters[i]];
        total += static_cast<uint32_t>(k);
      }
      if (total == 0) continue;
      uint32_t next[letter_count];
      uint32_t end = links.take_run(total);
      for (int letter = 0; letter < letter_count; ++letter) {
        end += count[letter];
        next[letter] = end;
      }
      for (uint32_t n = 0; n < entries; ++n) {
        const uint8_t* const letters = run_letters[n];
        for (int i = 0; i < run_letter_count[n]; ++i) link_at(--next[letters[i]], &run[n], letters[i]);
      }
    }
  }
}

log_entry* oldest_holder(int letter) {
  uint32_t index = letter_table[letter].head;
  if (index == 0) fail(code::segmentation_fault);
  // Only asked for letters with fewer than key_length holders, so the walk is
  // short.
  while (links.at(index).next_in_letter != 0) index = links.at(index).next_in_letter;
  return entry_at(links.at(index).entry);
}

void push_urgent(log_entry* entry, uint32_t count) {
  const uint32_t index = cells.take();
  stack_cell& cell = cells.at(index);
  cell.entry = entry;
  cell.below = urgency_stack[count];
  urgency_stack[count] = index;
}

log_entry* top_urgent(uint32_t count) { return cells.at(urgency_stack[count]).entry; }

void pop_urgent(uint32_t count) {
  const uint32_t index = urgency_stack[count];
  urgency_stack[count] = cells.at(index).below;
  cells.give(index);
}

void clear_letter(int letter) {
  letter_slot& slot = letter_table[letter];
  uint32_t index = slot.head;
  slot.holders = 0;
  slot.head = 0;
  // The links go back to the pool as one chain at the end.
  const uint32_t first = index;
  uint32_t last = 0;
  uint32_t given = 0;
  while (index != 0) {
    candidate_link& link = links.at(index);
    const uint32_t next = link.next_in_letter;
    if (link.prev_in_entry != 0) links.at(link.prev_in_entry).next_in_entry = link.next_in_entry;
    else entry_at(link.entry)->candidates = link.next_in_entry;
    if (link.next_in_entry != 0) links.at(link.next_in_entry).prev_in_entry = link.prev_in_entry;
    link.next_in_entry = next;  // the free-list field chains the given-back links
    last = index;
    ++given;
    index = next;
  }
  if (given != 0) links.give_chain(first, last, given);
}

void release_entry(log_entry* entry) {
  const uint32_t key_length = settings.key_length;
  uint32_t index = entry->candidates;
  entry->candidates = 0;
  while (index != 0) {
    candidate_link& link = links.at(index);
    const uint32_t next = link.next_in_entry;
    letter_slot& slot = letter_table[link.letter];
    if (link.prev_in_letter != 0) links.at(link.prev_in_letter).next_in_letter = link.next_in_letter;
    else slot.head = link.next_in_letter;
    if (link.next_in_letter != 0) links.at(link.next_in_letter).prev_in_letter = link.prev_in_letter;
    const uint32_t d = --slot.holders;
    const int letter = link.letter;
    links.give(index);
    if (d > 0 && d < key_length) push_urgent(oldest_holder(letter), d);
    index = next;
  }
}

void release_graph() {
  links.release();
  cells.release();
  reset_tables();
}
