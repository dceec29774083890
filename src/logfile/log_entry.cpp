#include "logfile/log_entry.h"

#include <cstdlib>
#include <cstring>

#include "run/errors.h"

log_entry* entry_list = nullptr;
log_entry* band_first[band_total] = {};
uint32_t band_count[band_total] = {};

namespace {

// Entries are handed out from blocks of many, never one heap request per line.
constexpr uint32_t entries_per_block = 16384;

struct entry_block {
  entry_block* older;
  log_entry entries[entries_per_block];
};

entry_block* newest_block = nullptr;
uint32_t used_in_block = entries_per_block;
log_entry* entry_tail = nullptr;
log_entry* band_tail[band_total] = {};

}  // namespace

log_entry* new_log_entry(uint8_t band, std::string_view key) {
  if (used_in_block == entries_per_block) {
    auto* block = static_cast<entry_block*>(std::malloc(sizeof(entry_block)));
    if (block == nullptr) fail(1);
    block->older = newest_block;
    newest_block = block;
    used_in_block = 0;
  }
  log_entry* e = &newest_block->entries[used_in_block++];
  e->next = nullptr;
  e->next_in_band = nullptr;
  e->candidates = 0;
  e->band = band;
  e->letter = ' ';
  std::memset(e->key, ' ', sizeof e->key);
  std::memcpy(e->key, key.data(), key.size() < sizeof e->key ? key.size() : sizeof e->key);

  if (entry_tail != nullptr) entry_tail->next = e;
  else entry_list = e;
  entry_tail = e;
  if (band_tail[band] != nullptr) band_tail[band]->next_in_band = e;
  else band_first[band] = e;
  band_tail[band] = e;
  return e;
}

void release_entries() {
  while (newest_block != nullptr) {
    entry_block* older = newest_block->older;
    std::free(newest_block);
    newest_block = older;
  }
  used_in_block = entries_per_block;
  entry_list = entry_tail = nullptr;
  for (int b = 0; b < band_total; ++b) {
    band_first[b] = band_tail[b] = nullptr;
    band_count[b] = 0;
  }
}
