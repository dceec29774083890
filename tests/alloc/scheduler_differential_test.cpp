// The program's allocation against the plain reference allocation on many random
// logs: every entry must receive the same letter. Keys of 0 to 6 characters come
// from a small alphabet with blanks, digits, Shift_JIS bytes, repeats and lower
// case (often a letter in both cases in one key), so that letters are scarce,
// shared and held twice by one entry; logs run from empty to dense, and to
// thousands of entries in a group where a few letters turn up only now and then,
// far apart, per band and with -A.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "alloc/reference_scheduler.h"
#include "alloc/scheduler.h"
#include "logfile/log_entry.h"
#include "run/run.h"
#include "base/settings.h"
#include "support/captured_output.h"
#include "support/memory_run_test.h"
#include "support/entries.h"

namespace {

// A small generator of our own, so that the logs are the same on every platform.
struct random_source {
  uint64_t state;
  uint32_t below(uint32_t n) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) % n);
  }
};

struct random_log {
  uint16_t key_length;
  bool all_bands;
  std::vector<uint8_t> bands;
  std::vector<std::string> keys;
};

random_log make_log(uint64_t seed) {
  random_source r{seed};
  random_log log;
  log.key_length = static_cast<uint16_t>(r.below(7));
  log.all_bands = r.below(2) == 1;
  uint8_t bands[3];
  const uint32_t band_kinds = 1 + r.below(3);
  for (uint8_t& b : bands) b = static_cast<uint8_t>(r.below(band_total));
  std::string letters;
  const uint32_t alphabet = 1 + r.below(10);
  for (uint32_t i = 0; i < alphabet; ++i) letters += static_cast<char>('A' + r.below(26));
  std::string rare;  // letters drawn seldom, so that their holders lie far apart
  const std::string others = " 1/\x82\xA0";
  const uint32_t shape = r.below(6);
  uint32_t n = shape == 0 ? 100 + r.below(400) : shape == 1 ? r.below(4) : r.below(60);
  if (shape == 4) {
    // Dense: three to six specifiers, about as many entries as letters or up to
    // twice as many, so that many letters are urgent and entries wait on the
    // higher stacks.
    log.key_length = static_cast<uint16_t>(3 + r.below(4));
    const uint32_t wide_alphabet = 12 + r.below(15);
    while (letters.size() < wide_alphabet) letters += static_cast<char>('A' + r.below(26));
    n = wide_alphabet + r.below(wide_alphabet);
  }
  if (shape == 5) {
    // Many entries per group, one to six specifiers.
    log.key_length = static_cast<uint16_t>(1 + r.below(6));
    n = 1000 + r.below(4000);
    for (uint32_t i = 0; i < 6; ++i) rare += static_cast<char>('A' + r.below(26));
  }
  for (uint32_t i = 0; i < n; ++i) {
    log.bands.push_back(bands[r.below(band_kinds)]);
    std::string key;
    for (int k = 0; k < log.key_length; ++k) {
      const uint32_t kind = r.below(10);
      char c = letters[r.below(static_cast<uint32_t>(letters.size()))];
      if (!rare.empty() && r.below(300) == 0) c = rare[r.below(static_cast<uint32_t>(rare.size()))];
      if (kind == 0) c = static_cast<char>(c - 'A' + 'a');
      else if (kind <= 2) c = others[r.below(static_cast<uint32_t>(others.size()))];
      else if (kind == 3 && k > 0 && letter_index(key[0]) >= 0) c = static_cast<char>(key[0] ^ 0x20);  // the other case
      key += c;
    }
    log.keys.push_back(key);
  }
  return log;
}

std::string described(const random_log& log) {
  std::string out = "key_length " + std::to_string(log.key_length) +
                    (log.all_bands ? ", -A:" : ", per band:");
  for (size_t i = 0; i < log.keys.size(); ++i)
    out += ' ' + std::to_string(log.bands[i]) + ":\"" + log.keys[i] + "\"";
  return out;
}

// The program's letters for the log, with the failure code in code.
// The log allocated by the reference scheduler, into m.
void allocate_by_reference(const random_log& log, reference::model& m) {
  m.key_length = log.key_length;
  m.all_bands = log.all_bands;
  for (size_t i = 0; i < log.keys.size(); ++i) m.add(log.bands[i], log.keys[i]);
  m.allocate_all();
}

std::string program_letters(const random_log& log, int& code) {
  release_run();
  reset_settings();
  settings.key_length = log.key_length;
  settings.all_bands = log.all_bands;
  for (size_t i = 0; i < log.keys.size(); ++i) new_log_entry(log.bands[i], log.keys[i]);
  code = test_support::failure_code([] { allocate_all(); });
  return test_support::letters_in_file_order();
}

bool key_holds(const std::string& key, char letter) {
  for (char c : key)
    if (c == letter || c == letter - 'A' + 'a') return true;
  return false;
}

// What any allocation must give, whatever its order of service: letters from the
// entry's own key, none twice in a group, and a blank only for an entry whose every
// key letter went to another entry of its group.
void expect_sound(const random_log& log, const std::string& letters, uint64_t seed) {
  const size_t n = log.keys.size();
  // Per group (a band, or -1 for the whole log), the entry each letter went to.
  std::map<int, std::map<char, size_t>> given;
  const auto group_of = [&](size_t i) { return log.all_bands ? -1 : static_cast<int>(log.bands[i]); };
  for (size_t i = 0; i < n; ++i) {
    const char got = letters[i];
    if (got == ' ') continue;
    ASSERT_TRUE(key_holds(log.keys[i], got)) << "seed " << seed << ", entry " << i;
    const auto [at, fresh] = given[group_of(i)].emplace(got, i);
    ASSERT_TRUE(fresh) << "seed " << seed << ", entries " << at->second << " and " << i;
  }
  for (size_t i = 0; i < n; ++i) {
    if (letters[i] != ' ') continue;
    const std::map<char, size_t>& taken = given[group_of(i)];
    for (char c : log.keys[i]) {
      const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      if (upper < 'A' || upper > 'Z') continue;
      ASSERT_TRUE(taken.count(upper) != 0) << "seed " << seed << ", entry " << i << " blank though " << upper
                                           << " is free";
    }
  }
}

// The allocation keeps each band's lettered end as it goes: the place after the
// band's last entry with a letter, 0 for a band with none.
void expect_lettered_ends(const random_log& log, const std::string& letters, uint64_t seed) {
  uint32_t places[band_total] = {}, ends[band_total] = {};
  for (size_t i = 0; i < log.keys.size(); ++i) {
    const uint8_t b = log.bands[i];
    ++places[b];
    if (letters[i] != ' ') ends[b] = places[b];
  }
  for (uint8_t b = 0; b < band_total; ++b) EXPECT_EQ(lettered_end(b), ends[b]) << "seed " << seed << ", band " << +b;
}

using SchedulerDifferentialTest = test_support::run_state_test;

TEST_F(SchedulerDifferentialTest, SameLettersAsTheReference) {
  uint32_t mended_logs = 0, lettered = 0, large_logs = 0, both_cases = 0, whole_logs = 0;
  for (uint64_t seed = 1; seed <= 10000; ++seed) {
    const random_log log = make_log(seed);
    reference::model m;
    allocate_by_reference(log, m);
    ASSERT_EQ(m.fault, 0) << "reference, seed " << seed;
    if (m.mends > 0) ++mended_logs;

    int code = -1;
    const std::string got = program_letters(log, code);
    ASSERT_EQ(code, 0) << "seed " << seed << ": " << described(log);
    ASSERT_EQ(got, m.letters()) << "seed " << seed << ": " << described(log);
    expect_sound(log, got, seed);
    expect_lettered_ends(log, got, seed);
    for (char c : got) lettered += c != ' ';
    if (log.keys.size() >= 1000) ++large_logs;
    whole_logs += log.all_bands;
    for (const std::string& key : log.keys)
      for (size_t i = 0; i < key.size(); ++i)
        for (size_t j = 0; j < i; ++j)
          if (letter_index(key[i]) >= 0 && (key[i] ^ 0x20) == key[j]) ++both_cases;
  }
  // The logs must reach the mend and hand out letters, or the comparison says
  // little.
  EXPECT_GT(mended_logs, 50u);
  EXPECT_GT(lettered, 10000u);
  EXPECT_GT(large_logs, 1000u);
  EXPECT_GT(both_cases, 10000u);
  EXPECT_GT(whole_logs, 4000u);
}

// Logs of tens of thousands of entries, so that a group's records fill several
// blocks (16,384 or 32,768 records each) and the oldest-holder cursors cross blocks
// and bands: scarce letters held by an entry near the start and by another near the
// end, with keys of digits between them. The filler puts the first holder at the end
// of band 3 at place 16,384 or 32,768, the first of a block.
TEST_F(SchedulerDifferentialTest, SameLettersAcrossBlocks) {
  for (const uint16_t key_length : {2, 3, 6}) {
    for (const uint32_t filler : {16378u, 32762u, 40000u}) {
      for (const bool all_bands : {false, true}) {
        random_log log{key_length, all_bands, {}, {}};
        const auto add = [&](uint8_t band, std::string key) {
          key.resize(key_length, ' ');
          log.bands.push_back(band);
          log.keys.push_back(key);
        };
        // An entry at the start holds P (its first specifier's letter) and Q; one at
        // the end holds Q. Bands 2 and 3 take turns.
        for (int i = 0; i < 13; ++i)
          add(static_cast<uint8_t>(2 + i % 2), std::string{static_cast<char>('N' + i), static_cast<char>('A' + i)});
        for (uint32_t i = 0; i < 2 * filler; ++i) add(static_cast<uint8_t>(2 + i % 2), std::string(key_length, '7'));
        for (int i = 0; i < 13; ++i) add(static_cast<uint8_t>(3 - i % 2), std::string{static_cast<char>('N' + i)});
        const std::string name = "key_length " + std::to_string(key_length) + ", filler " +
                                 std::to_string(filler) + (all_bands ? ", -A" : ", per band");

        reference::model m;
    allocate_by_reference(log, m);
        ASSERT_EQ(m.fault, 0) << "reference, " << name;
        int code = -1;
        const std::string got = program_letters(log, code);
        ASSERT_EQ(code, 0) << name;
        EXPECT_EQ(got, m.letters()) << name;
        expect_sound(log, got, filler);
      }
    }
  }
}

}  // namespace
