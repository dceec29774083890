// The candidate graph: every entry of an allocation group linked to the distinct
// letters of its key, and beside it the urgency stacks.
//
// Each link sits in two doubly linked lists at once, its entry's and its letter's,
// so that a letter can be taken from all entries, and an entry can give up all its
// letters, in time proportional to the links involved. New links go to the front
// of both lists, so a letter's tail belongs to its oldest holder, and an entry's
// list runs in the order of the key specifiers.
// Always: a letter's holders equals the number of links in its list.
// The six urgency stacks (1 to 6) hold entries by the holder count of a letter
// they hold; an entry may stand on them several times.
#pragma once

#include <cstdint>

#include "alloc/block_pool.h"
#include "logfile/log_entry.h"

constexpr int letter_count = 26;
constexpr int letter_slots = 28;  // slots 26 and 27 never receive links
constexpr int stack_count = 6;

struct candidate_link {
  uint16_t letter;
  uint32_t prev_in_letter;
  uint32_t next_in_letter;
  uint32_t prev_in_entry;
  uint32_t next_in_entry;
  uint32_t entry;  // the ref of the entry, see entry_at()
};

struct letter_slot {
  uint32_t holders;
  uint32_t head;
};

struct stack_cell {
  log_entry* entry;
  uint32_t below;
};

using link_pool = block_pool<candidate_link, &candidate_link::next_in_entry>;
using cell_pool = block_pool<stack_cell, &stack_cell::below>;

extern letter_slot letter_table[letter_slots];
extern uint32_t urgency_stack[stack_count + 1];  // top cell of stacks 1 to 6; 0 is empty
extern link_pool links;
extern cell_pool cells;

// -1 for every byte but "A" to "Z" and "a" to "z", which give 0 to 25.
int letter_index(char c);
char letter_char(int letter);

// Empties the six stacks and every slot (without giving anything back).
void reset_tables();

void link_candidate(log_entry* entry, int letter);

// Links every entry of the band, in file order (block by block), to the distinct
// letters of its key; a byte met earlier in the same key is passed over.
void build_candidates(int band);

// The entry of the letter's tail link. Ends the run with code 2 when the letter has
// no links.
log_entry* oldest_holder(int letter);

void push_urgent(log_entry* entry, uint32_t count);
log_entry* top_urgent(uint32_t count);
void pop_urgent(uint32_t count);

// Takes the letter away from all its holders; nothing is pushed.
void clear_letter(int letter);

// Takes all remaining letters away from one entry; each letter whose count drops
// to d with 0 < d < key_length pushes its oldest holder on stack d.
void release_entry(log_entry* entry);

// Gives every link and cell block back to the heap and empties the tables.
void release_graph();
