#include "alloc/candidate_graph.h"

#include "base/errors.h"

letter_slot letter_table[letter_slots];
urgency_stack urgency_stacks[max_key_length + 1];
uint32_t letters_held = 0;
uint16_t linked_bands = 0;

void reset_tables() {
  for (urgency_stack& stack : urgency_stacks) stack.size = 0;
  for (letter_slot& slot : letter_table) slot = letter_slot{0, false, entry_ref{0, 0}};
  letters_held = 0;
  linked_bands = 0;
}

namespace {

// The record's slots are in force only while the entry is linked and unlettered.
bool has_links(entry_ref e, entry_record r) {
  return (linked_bands >> e.band & 1) != 0 && (r & assigned_bit) == 0;
}

bool holds(entry_ref e, int letter) {
  const entry_record r = record_at(e);
  if (!has_links(e, r)) return false;
  for (int i = 0; i < record_slots; ++i)
    if (slot_letter(r, i) == static_cast<uint32_t>(letter)) return true;
  return false;
}

// The entry after e in build order. The holder counts promise a holder ahead of
// every cursor; running out of entries breaks that promise (code 2).
entry_ref next_in_build_order(entry_ref e) {
  if (++e.index < band_count[e.band]) return e;
  for (int band = e.band + 1; band < band_total; ++band)
    if ((linked_bands >> band & 1) != 0 && band_count[band] != 0) return entry_ref{static_cast<uint8_t>(band), 0};
  fail(code::segmentation_fault);
}

// Counts one band's links, reading its records block by block as arrays.
template <typename record_type>
void count_links(uint8_t band) {
  const uint32_t total = band_count[band];
  const uint32_t per_block = 1u << record_shift;
  const block_table& table = entry_blocks[band];
  for (uint32_t b = 0; b < table.count; ++b) {
    const auto* const records = static_cast<const record_type*>(table.blocks[b]);
    const uint32_t first = b * per_block;
    const uint32_t n = total - first < per_block ? total - first : per_block;
    for (uint32_t i = 0; i < n; ++i) {
      const entry_record r = records[i];
      for (int s = 0; s < record_slots; ++s) {
        const uint32_t letter = slot_letter(r, s);
        if (letter == no_letter) continue;
        letter_slot& slot = letter_table[letter];
        if (slot.holders++ == 0) {
          slot.oldest = entry_ref{band, first + i};
          ++letters_held;
        }
      }
    }
  }
}

}  // namespace

void build_candidates(int band) {
  linked_bands = static_cast<uint16_t>(linked_bands | 1u << band);
  if (wide_records) count_links<uint32_t>(static_cast<uint8_t>(band));
  else count_links<uint16_t>(static_cast<uint8_t>(band));
}

int letter_with_holders(entry_ref e, uint32_t count) {
  const entry_record r = record_at(e);
  if (!has_links(e, r)) return -1;
  for (int i = 0; i < record_slots; ++i) {
    const uint32_t letter = slot_letter(r, i);
    if (letter == no_letter) continue;
    const letter_slot& slot = letter_table[letter];
    if (!slot.cleared && slot.holders == count) return static_cast<int>(letter);
  }
  return -1;
}

int front_candidate(entry_ref e) {
  const entry_record r = record_at(e);
  if (!has_links(e, r)) return -1;
  for (int i = 0; i < record_slots; ++i) {
    const uint32_t letter = slot_letter(r, i);
    if (letter != no_letter && !letter_table[letter].cleared) return static_cast<int>(letter);
  }
  return -1;
}

entry_ref oldest_holder(int letter) {
  letter_slot& slot = letter_table[letter];
  if (slot.holders == 0) fail(code::segmentation_fault);
  entry_ref e = slot.oldest;
  while (!holds(e, letter)) e = next_in_build_order(e);
  slot.oldest = e;
  return e;
}

void push_urgent(entry_ref entry, uint32_t count) {
  urgency_stack& stack = urgency_stacks[count];
  if (stack.size == stack_room) fail(code::not_used_node);
  stack.cells[stack.size++] = entry;
}

entry_ref top_urgent(uint32_t count) {
  const urgency_stack& stack = urgency_stacks[count];
  return stack.cells[stack.size - 1];
}

void pop_urgent(uint32_t count) { --urgency_stacks[count].size; }

void clear_letter(int letter) {
  letter_slot& slot = letter_table[letter];
  if (slot.holders != 0) --letters_held;
  slot.holders = 0;
  slot.cleared = true;
}

void release_entry(entry_ref entry) {
  entry_record r = record_at(entry);
  if (!has_links(entry, r)) return;
  const uint32_t key_length = settings.key_length;
  for (int i = 0; i < record_slots; ++i) {
    const uint32_t letter = slot_letter(r, i);
    if (letter == no_letter) continue;
    // The slots after i still count: an entry holding a letter twice is still its
    // oldest holder while the first of the two links goes.
    r = with_slot(r, i, no_letter);
    set_record(entry, r);
    letter_slot& slot = letter_table[letter];
    if (slot.cleared) continue;
    const uint32_t d = --slot.holders;
    if (d == 0) --letters_held;
    if (d > 0 && d < key_length) push_urgent(oldest_holder(static_cast<int>(letter)), d);
  }
}
