#include "alloc/scheduler.h"

#include "alloc/candidate_graph.h"
#include "base/errors.h"
#include "base/settings.h"

namespace {

void check_group_empty() {
  for (int i = 1; i <= max_key_length; ++i)
    if (urgency_stacks[i].size != 0) fail(code::not_used_node);
  for (const letter_slot& slot : letter_table)
    if (slot.holders != 0) fail(code::not_used_node);
  if (letters_held != 0) fail(code::not_used_node);
}

// The file-order pass for one entry: it takes the first of its remaining letters,
// and whatever that makes urgent is served.
void assign_in_file_order(entry_ref e) {
  const int letter = front_candidate(e);
  if (letter < 0) return;
  assign_letter(e, letter_table[letter].holders);
  drain_stacks();
}

}  // namespace

void allocate_all() {
  if (settings.all_bands) {
    reset_tables();
    for (int band = 0; band < band_total; ++band)
      if (band_count[band] != 0) build_candidates(band);
    entry_cursor start;
    allocate_group(at_end(start) ? entry_ref{0, 0} : next_entry(start), true);
    return;
  }
  for (int band = 0; band < band_total; ++band) {
    if (band_count[band] == 0) continue;
    reset_tables();
    build_candidates(band);
    allocate_group(entry_ref{static_cast<uint8_t>(band), 0}, false);
  }
}

void allocate_group(entry_ref first, bool whole_log) {
  seed_stacks();
  drain_stacks();
  // Once no letter has holders, no entry has candidates: the rest of the pass would
  // find nothing to do.
  if (whole_log) {
    entry_cursor cursor;
    bool reached = false;
    while (!at_end(cursor) && letters_held != 0) {
      const entry_ref e = next_entry(cursor);
      reached = reached || e == first;
      if (reached) assign_in_file_order(e);
    }
  } else {
    for (uint32_t index = first.index; index < band_count[first.band] && letters_held != 0; ++index)
      assign_in_file_order(entry_ref{first.band, index});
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
    if (urgency_stacks[i].size == 0) {
      ++i;
      continue;
    }
    const entry_ref e = top_urgent(i);
    pop_urgent(i);
    // An entry that has received a letter or lost all its letters is dropped. So is
    // one whose letters no longer have exactly i holders: with three or more key
    // specifiers an entry pushed later on the same stack can take the letter it
    // waited for. Its letters stay linked for later pushes and the file-order pass.
    if (letter_with_holders(e, i) < 0) continue;
    assign_letter(e, i);
    i = 1;
  }
}

void assign_letter(entry_ref entry, uint32_t count) {
  const int letter = letter_with_holders(entry, count);
  if (letter < 0) fail(code::cant_find_result);
  clear_letter(letter);
  release_entry(entry);
  give_letter(entry, letter);
}
