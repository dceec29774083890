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

// The place of the first record from `from` to n of a block that holds letter, or
// n. The loop every oldest-holder search spends its time in, so it reads the block
// as an array.
template <typename record_type, int slots>
uint32_t scan_block(const void* block, uint32_t from, uint32_t n, uint32_t letter) {
  const auto* const records = static_cast<const record_type*>(block);
  for (uint32_t i = from; i < n; ++i) {
    const entry_record r = records[i];
    bool held = false;
    for (int s = 0; s < slots; ++s) held |= slot_letter(r, s) == letter;
    if (held && (r & assigned_bit) == 0) return i;
  }
  return n;
}

using scan_fn = uint32_t (*)(const void* block, uint32_t from, uint32_t n, uint32_t letter);

scan_fn block_scanner() {
  switch (wide_records ? record_slots : -record_slots) {
    case 0: return scan_block<uint16_t, 0>;
    case -1: return scan_block<uint16_t, 1>;
    case -2: return scan_block<uint16_t, 2>;
    case -3: return scan_block<uint16_t, 3>;
    case 4: return scan_block<uint32_t, 4>;
    case 5: return scan_block<uint32_t, 5>;
    default: return scan_block<uint32_t, max_key_length>;
  }
}

// The first entry at or after e in build order that holds letter. The holder
// counts promise one; running out of entries breaks that promise (code 2).
entry_ref first_holder_from(entry_ref e, uint32_t letter) {
  const scan_fn scan = block_scanner();
  const uint32_t per_block = 1u << record_shift;
  for (;;) {
    const uint32_t total = band_count[e.band];
    if ((linked_bands >> e.band & 1) != 0 && e.index < total) {
      const uint32_t block = e.index >> record_shift;
      const uint32_t first = block * per_block;
      const uint32_t n = total - first < per_block ? total - first : per_block;
      const uint32_t at = scan(entry_blocks[e.band].blocks[block], e.index - first, n, letter);
      if (at < n) return entry_ref{e.band, first + at};
      if (first + n < total) {
        e.index = first + n;
        continue;
      }
    }
    if (e.band + 1 == band_total) fail(code::no_oldest_holder);
    e = entry_ref{static_cast<uint8_t>(e.band + 1), 0};
  }
}

// Adds one band's links to the holder counts, reading its records block by block
// as arrays, with slots = record_slots. Each slot counts into a table of its own,
// where no_letter counts too, so that the loop runs without branches and without
// one long chain of increments.
template <typename record_type, int slots>
void count_links(uint8_t band) {
  uint32_t counts[slots > 0 ? slots : 1][no_letter + 1] = {};
  const uint32_t total = band_count[band];
  const uint32_t per_block = 1u << record_shift;
  const block_table& table = entry_blocks[band];
  for (uint32_t b = 0; b < table.count; ++b) {
    const auto* const records = static_cast<const record_type*>(table.blocks[b]);
    const uint32_t n = total - b * per_block < per_block ? total - b * per_block : per_block;
    for (uint32_t i = 0; i < n; ++i) {
      const entry_record r = records[i];
      for (int s = 0; s < slots; ++s) ++counts[s][slot_letter(r, s)];
    }
  }
  for (int s = 0; s < slots; ++s)
    for (uint32_t letter = 0; letter < letter_count; ++letter) letter_table[letter].holders += counts[s][letter];
}

// Sets the cursor of each letter that has its first holders in this band to the
// first of them. The walk ends once every such letter is found, within the first
// few entries of a band of any size unless a letter is rare.
void find_oldest(uint8_t band, const uint32_t held_before[letter_count]) {
  uint32_t missing = 0;
  for (int letter = 0; letter < letter_count; ++letter)
    if (held_before[letter] == 0 && letter_table[letter].holders != 0) missing |= 1u << letter;
  for (uint32_t i = 0; missing != 0 && i < band_count[band]; ++i) {
    const entry_ref e{band, i};
    const entry_record r = record_at(e);
    for (int s = 0; s < record_slots; ++s) {
      const uint32_t letter = slot_letter(r, s);
      if (letter == no_letter || (missing >> letter & 1) == 0) continue;
      letter_table[letter].oldest = e;
      missing &= ~(1u << letter);
    }
  }
}

}  // namespace

void build_candidates(int band) {
  const auto b = static_cast<uint8_t>(band);
  linked_bands = static_cast<uint16_t>(linked_bands | 1u << band);
  uint32_t held_before[letter_count];
  for (int letter = 0; letter < letter_count; ++letter) held_before[letter] = letter_table[letter].holders;
  switch (wide_records ? record_slots : -record_slots) {
    case 0: break;
    case -1: count_links<uint16_t, 1>(b); break;
    case -2: count_links<uint16_t, 2>(b); break;
    case -3: count_links<uint16_t, 3>(b); break;
    case 4: count_links<uint32_t, 4>(b); break;
    case 5: count_links<uint32_t, 5>(b); break;
    default: count_links<uint32_t, max_key_length>(b); break;
  }
  find_oldest(b, held_before);
  letters_held = 0;
  for (const letter_slot& slot : letter_table) letters_held += slot.holders != 0;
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
  if (slot.holders == 0) fail(code::no_oldest_holder);
  slot.oldest = first_holder_from(slot.oldest, static_cast<uint32_t>(letter));
  return slot.oldest;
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
