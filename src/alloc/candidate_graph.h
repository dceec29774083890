// The candidate graph of one allocation group (a band, or the whole log with -A),
// held without lists: which of the group's entries can still take which letter,
// and beside it the urgency stacks.
//
// An entry is linked to the letters in its record (logfile/log_entry.h), one link
// per slot, so an entry whose key holds "A" and "a" links to A twice. Links go in
// two ways only: a letter given to an entry is cleared, which takes its links from
// every entry at once without touching their records, and an entry that is given
// a letter releases its other links, slot by slot in key-specifier order, setting
// each slot to no_letter as it goes. So an entry's candidates are the letters of
// its record, in slot order, that are not cleared, while its band is linked and it
// has no letter.
// Each letter keeps a holder count and an oldest-holder cursor: no entry before the
// cursor in build order (file order within a band, bands in index order) holds the
// letter. Links only disappear within a group, so the cursor only moves forward,
// and all the group's searches for oldest holders together pass each entry at most
// once per letter.
// Always: a letter's holders equals its links from the group's entries;
// letters_held counts the letters with holders; a cleared letter has none.
// The urgency stacks 1 to 6 hold entries by the holder count of a letter they hold;
// an entry may stand on them several times. A group pushes at most once for each
// letter when the stacks are seeded, and at most key_length times for each letter
// given, so the stacks have fixed room and take nothing from the heap.
#pragma once

#include <cstdint>

#include "base/settings.h"
#include "logfile/log_entry.h"

constexpr int letter_slots = 28;  // slots 26 and 27 never receive links

struct letter_slot {
  uint32_t holders;
  bool cleared;
  entry_ref oldest;  // the cursor; valid while holders is above zero
};

constexpr uint32_t stack_room = letter_count * (1 + max_key_length);

struct urgency_stack {
  uint32_t size;
  entry_ref cells[stack_room];  // the bottom first
};

extern letter_slot letter_table[letter_slots];
extern urgency_stack urgency_stacks[max_key_length + 1];  // stacks 1 to 6; 0 is unused
extern uint32_t letters_held;
extern uint16_t linked_bands;  // bit b set: band b's entries are linked

// Empties the stacks and every slot, and links no band.
void reset_tables();

// Links every entry of the band, in file order, to the letters of its record.
void build_candidates(int band);

// The entry's first candidate letter, in slot order, whose holder count is count;
// -1 when it has none (a candidate letter has at least one holder, the entry).
int letter_with_holders(entry_ref e, uint32_t count);

// The entry's first candidate letter, in slot order, or -1 when it has none.
int front_candidate(entry_ref e);

// The first entry in build order that holds the letter. Ends the run with code 2
// when the letter has no holders.
entry_ref oldest_holder(int letter);

// Ends the run with code 4 when a stack is full, which a group never makes it.
void push_urgent(entry_ref entry, uint32_t count);
entry_ref top_urgent(uint32_t count);
void pop_urgent(uint32_t count);

// Takes the letter away from all its holders; nothing is pushed.
void clear_letter(int letter);

// Takes all remaining letters away from one entry, in slot order; each letter whose
// count drops to d with 0 < d < key_length pushes its oldest holder on stack d. The
// entry is left without candidates and without a letter.
void release_entry(entry_ref entry);
