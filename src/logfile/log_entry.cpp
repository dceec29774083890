#include "logfile/log_entry.h"

#include <cstdlib>

#include "run/errors.h"

log_entry* entry_list = nullptr;
log_entry* band_first[band_total] = {};
uint32_t band_count[band_total] = {};

namespace {

// Entries are handed out from blocks of many, never one heap request per line.
// Each band has blocks of its own, so that a band's chain runs through memory in
// order and the allocation, which works band by band, reads it like an array.
constexpr uint32_t entries_per_block = 16384;

struct entry_block {
  entry_block* older;
  log_entry entries[entries_per_block];
};

entry_block* newest_block[band_total] = {};
uint32_t used_in_block[band_total] = {};
log_entry* entry_tail = nullptr;
log_entry* band_tail[band_total] = {};

}  // namespace

log_entry* new_log_entry(uint8_t band, std::string_view key) {
  if (newest_block[band] == nullptr || used_in_block[band] == entries_per_block) {
    auto* block = static_cast<entry_block*>(std::malloc(sizeof(entry_block)));
    if (block == nullptr) fail(1);
    block->older = newest_block[band];
    newest_block[band] = block;
    used_in_block[band] = 0;
  }
  log_entry* e = &newest_block[band]->entries[used_in_block[band]++];
  e->next = nullptr;
  e->next_in_band = nullptr;
  e->candidates = 0;
  e->band = band;
  e->letter = ' ';
  for (size_t i = 0; i < sizeof e->key; ++i) e->key[i] = i < key.size() ? key[i] : ' ';

  if (entry_tail != nullptr) entry_tail->next = e;
  else entry_list = e;
  entry_tail = e;
  if (band_tail[band] != nullptr) band_tail[band]->next_in_band = e;
  else band_first[band] = e;
  band_tail[band] = e;
  return e;
}

void release_entries() {
  entry_list = entry_tail = nullptr;
  for (int b = 0; b < band_total; ++b) {
    while (newest_block[b] != nullptr) {
      entry_block* older = newest_block[b]->older;
      std::free(newest_block[b]);
      newest_block[b] = older;
    }
    used_in_block[b] = 0;
    band_first[b] = band_tail[b] = nullptr;
    band_count[b] = 0;
  }
}
