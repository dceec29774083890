#include "alloc/candidate_graph.h"

#include "run/errors.h"
#include "run/settings.h"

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

void link_candidate(log_entry* entry, int letter) {
  const uint32_t index = links.take();
  letter_slot& slot = letter_table[letter];
  candidate_link& link = links.at(index);
  link.letter = static_cast<uint16_t>(letter);
  link.entry = entry;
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

void build_candidates(int band) {
  const int key_length = settings.key_length;
  for (log_entry* e = band_first[band]; e != nullptr; e = e->next_in_band) {
    for (int i = 0; i < key_length; ++i) {
      bool seen = false;
      for (int j = 0; j < i; ++j) seen = seen || e->key[j] == e->key[i];
      if (seen) continue;
      const int letter = letter_index(e->key[i]);
      if (letter >= 0) link_candidate(e, letter);
    }
  }
}

log_entry* oldest_holder(int letter) {
  uint32_t index = letter_table[letter].head;
  if (index == 0) fail(2);
  // Only asked for letters with fewer than key_length holders, so the walk is
  // short.
  while (links.at(index).next_in_letter != 0) index = links.at(index).next_in_letter;
  return links.at(index).entry;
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
  while (index != 0) {
    candidate_link& link = links.at(index);
    const uint32_t next = link.next_in_letter;
    if (link.prev_in_entry != 0) links.at(link.prev_in_entry).next_in_entry = link.next_in_entry;
    else link.entry->candidates = link.next_in_entry;
    if (link.next_in_entry != 0) links.at(link.next_in_entry).prev_in_entry = link.prev_in_entry;
    links.give(index);
    index = next;
  }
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
