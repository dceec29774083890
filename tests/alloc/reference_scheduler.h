// A second, independent allocation to compare the program's with: the candidate
// graph and the scheduler built the plain way, as the allocation was first
// described, with nothing done for speed. Links and stack cells are separate heap
// records joined by pointers, every band's work walks the whole entry list, and
// the file-order pass walks it too. Its one departure from the first description
// is the drained-stack mend (an entry popped from stack i that holds no letter
// with i holders any more is dropped); with mend off it ends such a log with
// code 3, as the first description does.
// Letters come out the same as the program's for every log: any difference is a
// fault in one of the two.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logfile/band_table.h"

namespace reference {

struct entry;

struct link {
  int letter;
  link* prev_in_letter;
  link* next_in_letter;
  link* prev_in_entry;
  link* next_in_entry;
  entry* owner;
};

struct entry {
  int band;
  std::string key;  // key_length characters, the last specifier's first
  char letter = ' ';
  link* candidates = nullptr;
  entry* next = nullptr;
};

struct slot {
  uint32_t holders = 0;
  link* head = nullptr;
};

struct cell {
  entry* owner;
  cell* below;
};

constexpr int slots = 28;
constexpr int stacks = 6;
constexpr int bands = band_total;

struct model {
  int key_length = 2;
  bool all_bands = false;
  bool mend = true;
  std::vector<std::unique_ptr<entry>> entries;  // owns the entries, in file order
  entry* head = nullptr;
  uint32_t band_count[bands] = {};
  slot table[slots];
  cell* stack[stacks + 1] = {};
  int fault = 0;       // the code the allocation ended with, 0 for none
  uint32_t mends = 0;  // popped entries dropped by the mend

  model() = default;
  model(const model&) = delete;
  model& operator=(const model&) = delete;
  ~model() {
    for (const auto& e : entries) {
      for (link* l = e->candidates; l != nullptr;) {
        link* next = l->next_in_entry;
        delete l;
        l = next;
      }
    }
    for (cell*& top : stack) {
      while (top != nullptr) {
        cell* below = top->below;
        delete top;
        top = below;
      }
    }
  }

  void add(int band, const std::string& key) {
    entries.push_back(std::make_unique<entry>());
    entry* e = entries.back().get();
    e->band = band;
    e->key = key;
    if (entries.size() > 1) entries[entries.size() - 2]->next = e;
    else head = e;
    ++band_count[band];
  }

  static int letter_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    return -1;
  }

  void link_candidate(entry* e, int letter) {
    link* l = new link{letter, nullptr, table[letter].head, nullptr, e->candidates, e};
    if (e->candidates != nullptr) e->candidates->prev_in_entry = l;
    if (table[letter].head != nullptr) table[letter].head->prev_in_letter = l;
    e->candidates = l;
    table[letter].head = l;
    ++table[letter].holders;
  }

  void build_candidates(int band) {
    for (entry* e = head; e != nullptr; e = e->next) {
      if (e->band != band) continue;
      for (int i = 0; i < key_length; ++i) {
        bool earlier = false;
        for (int j = 0; j < i; ++j)
          if (e->key[static_cast<size_t>(j)] == e->key[static_cast<size_t>(i)]) earlier = true;
        if (earlier) continue;
        const int letter = letter_index(e->key[static_cast<size_t>(i)]);
        if (letter >= 0) link_candidate(e, letter);
      }
    }
  }

  entry* oldest_holder(int letter) {
    link* l = table[letter].head;
    if (l == nullptr) {
      fault = 2;
      return nullptr;
    }
    while (l->next_in_letter != nullptr) l = l->next_in_letter;
    return l->owner;
  }

  void push_urgent(entry* e, uint32_t count) { stack[count] = new cell{e, stack[count]}; }

  void pop_urgent(uint32_t count) {
    cell* top = stack[count];
    stack[count] = top->below;
    delete top;
  }

  void clear_letter(int letter) {
    link* l = table[letter].head;
    table[letter].holders = 0;
    table[letter].head = nullptr;
    while (l != nullptr) {
      link* next = l->next_in_letter;
      if (l->prev_in_entry != nullptr) l->prev_in_entry->next_in_entry = l->next_in_entry;
      else l->owner->candidates = l->next_in_entry;
      if (l->next_in_entry != nullptr) l->next_in_entry->prev_in_entry = l->prev_in_entry;
      delete l;
      l = next;
    }
  }

  void release_entry(entry* e) {
    link* l = e->candidates;
    e->candidates = nullptr;
    while (l != nullptr) {
      link* next = l->next_in_entry;
      slot& s = table[l->letter];
      if (l->prev_in_letter != nullptr) l->prev_in_letter->next_in_letter = l->next_in_letter;
      else s.head = l->next_in_letter;
      if (l->next_in_letter != nullptr) l->next_in_letter->prev_in_letter = l->prev_in_letter;
      const uint32_t d = --s.holders;
      const int letter = l->letter;
      delete l;
      if (d > 0 && d < static_cast<uint32_t>(key_length)) {
        entry* oldest = oldest_holder(letter);
        if (oldest != nullptr) push_urgent(oldest, d);
      }
      l = next;
    }
  }

  link* link_with_holders(entry* e, uint32_t count) {
    for (link* l = e->candidates; l != nullptr; l = l->next_in_entry)
      if (table[l->letter].holders == count) return l;
    return nullptr;
  }

  void assign_letter(entry* e, uint32_t count) {
    link* l = link_with_holders(e, count);
    if (l == nullptr) {
      fault = 3;
      return;
    }
    const int letter = l->letter;
    e->letter = static_cast<char>('A' + letter);
    clear_letter(letter);
    release_entry(e);
  }

  void seed_stacks() {
    for (int letter = 0; letter < slots; ++letter) {
      const uint32_t c = table[letter].holders;
      if (c > 0 && c < static_cast<uint32_t>(key_length)) {
        entry* oldest = oldest_holder(letter);
        if (oldest != nullptr) push_urgent(oldest, c);
      }
    }
  }

  void drain_stacks() {
    uint32_t i = 1;
    while (fault == 0 && i < static_cast<uint32_t>(key_length)) {
      if (stack[i] == nullptr) {
        ++i;
        continue;
      }
      entry* e = stack[i]->owner;
      pop_urgent(i);
      if (e->candidates == nullptr) continue;
      if (mend && link_with_holders(e, i) == nullptr) {
        ++mends;
        continue;
      }
      assign_letter(e, i);
      i = 1;
    }
  }

  void allocate_group() {
    seed_stacks();
    if (fault == 0) drain_stacks();
    for (entry* e = head; e != nullptr && fault == 0; e = e->next) {
      if (e->candidates == nullptr) continue;
      assign_letter(e, table[e->candidates->letter].holders);
      if (fault == 0) drain_stacks();
    }
    if (fault != 0) return;
    for (int i = 1; i <= stacks; ++i)
      if (stack[i] != nullptr) fault = 4;
    for (const slot& s : table)
      if (s.holders != 0 || s.head != nullptr) fault = 4;
  }

  void allocate_all() {
    if (all_bands) {
      for (int band = 0; band < bands; ++band)
        if (band_count[band] > 0) build_candidates(band);
      allocate_group();
      return;
    }
    for (int band = 0; band < bands && fault == 0; ++band) {
      if (band_count[band] == 0) continue;
      build_candidates(band);
      allocate_group();
    }
  }

  // Every entry's letter, in file order.
  std::string letters() const {
    std::string out;
    for (const entry* e = head; e != nullptr; e = e->next) out += e->letter;
    return out;
  }
};

}  // namespace reference
