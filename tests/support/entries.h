// The entries of a run as tests look at them: in file order, with their letters,
// and with the keys the reader handed to new_log_entry (which the entries keep only
// as letters).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logfile/log_entry.h"

namespace test_support {

// Every entry, in file order.
inline std::vector<entry_ref> entries_in_file_order() {
  std::vector<entry_ref> out;
  for (entry_cursor c; !at_end(c);) out.push_back(next_entry(c));
  return out;
}

// Every entry's letter, in file order.
inline std::string letters_in_file_order() {
  std::string out;
  for (entry_cursor c; !at_end(c);) out += next_entry_letter(c);
  return out;
}

// The place of e in file order, or -1 when there is no such entry.
inline int file_position(entry_ref e) {
  int n = 0;
  for (entry_cursor c; !at_end(c); ++n)
    if (next_entry(c) == e) return n;
  return -1;
}

// One entry as new_log_entry received it.
struct key_seen {
  uint8_t band;
  std::string key;
};

inline std::vector<key_seen> keys_seen;

inline void record_key(uint8_t band, std::string_view key) { keys_seen.push_back(key_seen{band, std::string(key)}); }

// While it lives, every new entry's band and key is appended to keys_seen, which
// starts empty.
struct watching_keys {
  watching_keys() {
    keys_seen.clear();
    watch_entry_keys(record_key);
  }
  ~watching_keys() { watch_entry_keys(nullptr); }
  watching_keys(const watching_keys&) = delete;
  watching_keys& operator=(const watching_keys&) = delete;
};

}  // namespace test_support
