#include "logfile/log_entry.h"

#include <cstdlib>

#include "base/errors.h"

log_entry* entry_list = nullptr;
entry_block* band_blocks[band_total] = {};
uint32_t band_count[band_total] = {};
entry_block** all_blocks = nullptr;

namespace {

// Entries are handed out from blocks of many, never one heap request per line.
// Each band has blocks of its own, so that a band's entries lie in memory in file
// order and the allocation, which works band by band, reads them like an array.
// Every block is also listed in all_blocks, so that a ref, the block's number and
// the entry's index in it, finds the entry.
uint32_t block_count = 0;
uint32_t block_capacity = 0;
entry_block* newest_block[band_total] = {};
log_entry* entry_tail = nullptr;

entry_block* new_block(uint8_t band) {
  // Refs end at 2^32 - 1; a log that would pass them is out of memory as far as
  // the program is concerned.
  if (block_count == (1u << (32 - block_shift))) fail(code::malloc_failed);
  if (block_count == block_capacity) {
    const uint32_t capacity = block_capacity == 0 ? 64 : block_capacity * 2;
    auto* grown = static_cast<entry_block**>(std::realloc(all_blocks, capacity * sizeof(entry_block*)));
    if (grown == nullptr) fail(code::malloc_failed);
    all_blocks = grown;
    block_capacity = capacity;
  }
  auto* block = static_cast<entry_block*>(std::malloc(sizeof(entry_block)));
  if (block == nullptr) fail(code::malloc_failed);
  block->newer = nullptr;
  block->number = block_count;
  block->used = 0;
  all_blocks[block_count++] = block;
  if (newest_block[band] != nullptr) newest_block[band]->newer = block;
  else band_blocks[band] = block;
  newest_block[band] = block;
  return block;
}

}  // namespace

log_entry* new_log_entry(uint8_t band, std::string_view key) {
  entry_block* block = newest_block[band];
  if (block == nullptr || block->used == entries_per_block) block = new_block(band);
  const uint32_t index = block->used++;
  log_entry* e = &block->entries[index];
  e->next = nullptr;
  e->ref = block->number << block_shift | index;
  e->candidates = 0;
  e->band = band;
  e->letter = ' ';
  for (size_t i = 0; i < sizeof e->key; ++i) e->key[i] = i < key.size() ? key[i] : ' ';

  if (entry_tail != nullptr) entry_tail->next = e;
  else entry_list = e;
  entry_tail = e;
  return e;
}

void release_entries() {
  entry_list = entry_tail = nullptr;
  for (uint32_t b = 0; b < block_count; ++b) std::free(all_blocks[b]);
  std::free(all_blocks);
  all_blocks = nullptr;
  block_count = block_capacity = 0;
  for (int b = 0; b < band_total; ++b) {
    newest_block[b] = band_blocks[b] = nullptr;
    band_count[b] = 0;
  }
}
