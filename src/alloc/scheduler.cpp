#include "alloc/scheduler.h"

#include "alloc/candidate_graph.h"
#include "base/errors.h"
#include "base/settings.h"

namespace {

// The first link of the entry's list whose letter has count holders, or 0.
uint32_t link_with_holders(const log_entry* entry, uint32_t count) {
  for (uint32_t index = entry->candidates; index != 0; index = links.at(index).next_in_entry)
    if (letter_table[links.at(index).letter].holders == count) return index;
  return 0;
}

void check_group_empty() {
  for (int i = 1; i <= stack_count; ++i)
    if (urgency_stack[i] != 0) fail(code::not_used_node);
  for (const letter_slot& slot : letter_table)
    if (slot.holders != 0 || slot.head != 0) fail(code::not_used_node);
  if (links.live != 0 || cells.live != 0) fail(code::not_used_node);
}

// The file-order pass for one entry: it takes the first of its remaining letters,
// and whatever that makes urgent is served.
void assign_in_file_order(log_entry* e) {
  if (e->candidates == 0) return;
  assign_letter(e, letter_table[links.at(e->candidates).letter].holders);
  drain_stacks();
}

}  // namespace

void allocate_all() {
  if (settings.all_bands) {
    for (int band = 0; band < band_total; ++band)
      if (band_count[band] != 0) build_candidates(band);
    allocate_group(entry_list, true);
    return;
  }
  for (int band = 0; band < band_total; ++band) {
    if (band_count[band] == 0) continue;
    build_candidates(band);
    allocate_group(first_of_band(band), false);
  }
}

void allocate_group(log_entry* first, bool whole_log) {
  seed_stacks();
  drain_stacks();
  if (whole_log) {
    for (log_entry* e = first; e != nullptr; e = e->next) assign_in_file_order(e);
  } else if (first != nullptr) {
    uint32_t index = static_cast<uint32_t>(first - block_of(first)->entries);
    for (entry_block* block = block_of(first); block != nullptr; block = block->newer, index = 0)
      for (; index < block->used; ++index) assign_in_file_order(&block->entries[index]);
  }
  check_group_empty();
}

void seed_stacks() {
  const uint32_t key_length = settings.key_length;
  for (int letter = 0; letter < letter_slots; ++letter) {
    const uint32_t c = letter_table[letter].holders;
    if (c > 0 && c < key_length) push_urgent(oldest_holder(letter), c);
  }
}

void drain_stacks() {
  const uint32_t key_length = settings.key_length;
  uint32_t i = 1;
  while (i < key_length) {
    if (urgency_stack[i] == 0) {
      ++i;
      continue;
    }
    log_entry* e = top_urgent(i);
    pop_urgent(i);
    // An entry that has received a letter or lost all its letters is dropped. So is
    // one whose letters no longer have exactly i holders: with three or more key
    // specifiers an entry pushed later on the same stack can take the letter it
    // waited for. Its letters stay in the graph for later pushes and the file-order
    // pass.
    if (e->candidates == 0 || link_with_holders(e, i) == 0) continue;
    assign_letter(e, i);
    i = 1;
  }
}

void assign_letter(log_entry* entry, uint32_t count) {
  const uint32_t index = link_with_holders(entry, count);
  if (index == 0) fail(code::cant_find_result);
  const int letter = links.at(index).letter;
  entry->letter = letter_char(letter);
  clear_letter(letter);
  release_entry(entry);
}
