// A pool of records addressed by 32-bit indices, for the candidate links and the
// urgency-stack cells that an allocation takes and gives back by the million.
//
// Records come from blocks of many and are never moved, so an index stays valid
// until the record is given back; given-back records are kept on a free list and
// handed out again first. Index 0 is never handed out and stands for "none".
// Always: live counts the records handed out and not given back.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "base/errors.h"

template <typename T, uint32_t T::*free_next>
struct block_pool {
  static constexpr uint32_t block_shift = 14;
  static constexpr uint32_t block_size = 1u << block_shift;

  T** blocks = nullptr;
  uint32_t block_count = 0;
  uint32_t block_capacity = 0;
  uint32_t fresh = 1;      // next index never handed out; index 0 stays unused
  uint32_t free_head = 0;  // first given-back record, or 0
  uint32_t live = 0;

  T& at(uint32_t index) { return blocks[index >> block_shift][index & (block_size - 1)]; }

  // A record for the caller to fill. Ends the run with code 1 when the heap is
  // exhausted.
  uint32_t take() {
    ++live;
    if (free_head != 0) {
      const uint32_t index = free_head;
      free_head = at(index).*free_next;
      return index;
    }
    if ((fresh >> block_shift) == block_count) grow();
    return fresh++;
  }

  // The first of count consecutive records never handed out before, for the
  // caller to fill.
  uint32_t take_run(uint32_t count) {
    if (count > UINT32_MAX - fresh) fail(code::malloc_failed);
    while (fresh + count > (uint64_t{block_count} << block_shift)) grow();
    live += count;
    const uint32_t first = fresh;
    fresh += count;
    return first;
  }

  void give(uint32_t index) { give_chain(index, index, 1); }

  // Gives back count records chained from first to last through free_next.
  void give_chain(uint32_t first, uint32_t last, uint32_t count) {
    at(last).*free_next = free_head;
    free_head = first;
    live -= count;
    // When the last record comes back, the next ones are handed out from the first
    // index on again, in order, as the first ones were: a free list in the order
    // of giving back would scatter them over every block.
    if (live == 0) {
      fresh = 1;
      free_head = 0;
    }
  }

  // Gives every block back to the heap.
  void release() {
    for (uint32_t b = 0; b < block_count; ++b) std::free(blocks[b]);
    std::free(blocks);
    *this = block_pool{};
  }

 private:
  void grow() {
    // The index space ends at 2^32 - 1; a pool that would pass it is out of memory
    // as far as the program is concerned.
    if (block_count == (1u << (32 - block_shift))) fail(code::malloc_failed);
    if (block_count == block_capacity) {
      const uint32_t capacity = block_capacity == 0 ? 16 : block_capacity * 2;
      auto* grown = static_cast<T**>(std::realloc(blocks, capacity * sizeof(T*)));
      if (grown == nullptr) fail(code::malloc_failed);
      blocks = grown;
      block_capacity = capacity;
    }
    auto* block = static_cast<T*>(std::malloc(block_size * sizeof(T)));
    if (block == nullptr) fail(code::malloc_failed);
    blocks[block_count++] = block;
  }
};
