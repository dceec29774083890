#include "alloc/candidate_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logfile/log_entry.h"
#include "run/run.h"
#include "base/settings.h"
#include "support/captured_output.h"
#include "support/entries.h"
#include "support/memory_run_test.h"

namespace {

using test_support::entries_in_file_order;
using test_support::file_position;

struct CandidateGraphTest : test_support::run_state_test {
  // Entries of one band with the given keys (as the reader stores them), in file
  // order.
  std::vector<entry_ref> entries(const std::vector<std::string>& keys, uint8_t band = 3) {
    std::vector<entry_ref> out;
    for (const std::string& k : keys) out.push_back(new_log_entry(band, k));
    return out;
  }
};

// The letters of an entry's record that are links: slots with a letter, while the
// entry's band is linked and the entry has no letter.
std::vector<int> links_of(entry_ref e) {
  std::vector<int> out;
  const entry_record r = record_at(e);
  if ((linked_bands >> e.band & 1) == 0 || (r & assigned_bit) != 0) return out;
  for (int i = 0; i < record_slots; ++i)
    if (slot_letter(r, i) != no_letter) out.push_back(static_cast<int>(slot_letter(r, i)));
  return out;
}

// The entry's candidates, in key-specifier order: its links to letters not
// cleared.
std::string list_of(entry_ref e) {
  std::string out;
  for (int letter : links_of(e))
    if (!letter_table[letter].cleared) out += letter_char(letter);
  return out;
}

// Every entry in the order entries are linked in: bands in index order, each in
// file order.
std::vector<entry_ref> entries_in_build_order() {
  std::vector<entry_ref> out;
  for (int band = 0; band < band_total; ++band)
    for (uint32_t i = 0; i < band_count[band]; ++i) out.push_back(entry_ref{static_cast<uint8_t>(band), i});
  return out;
}

// The links to a letter, newest first (the order in which a list with new links in
// front would hold them), as positions in file order.
std::string holders_of(int letter) {
  std::string out;
  for (const entry_ref e : entries_in_build_order())
    for (int l : links_of(e))
      if (l == letter && !letter_table[letter].cleared) out = std::to_string(file_position(e)) + out;
  return out;
}

// The entries on stack i, top first, as positions in file order.
std::string stack_of(uint32_t i) {
  std::string out;
  for (uint32_t n = urgency_stacks[i].size; n > 0; --n)
    out += std::to_string(file_position(urgency_stacks[i].cells[n - 1]));
  return out;
}

std::string all_stacks() {
  std::string out;
  for (uint32_t i = 1; i <= max_key_length; ++i) out += '[' + stack_of(i) + ']';
  return out;
}

uint32_t cells_on_stacks() {
  uint32_t n = 0;
  for (const urgency_stack& s : urgency_stacks) n += s.size;
  return n;
}

// Every link of the linked entries to a letter not cleared.
uint32_t live_links() {
  uint32_t n = 0;
  for (const entry_ref e : entries_in_file_order()) n += static_cast<uint32_t>(list_of(e).size());
  return n;
}

// Checks what the table promises: each letter's holders are its live links, a
// cleared letter has none, letters_held counts the letters with holders, and no
// entry before a letter's cursor holds it.
void expect_consistent(const char* name) {
  uint32_t counted = 0, held = 0;
  for (int letter = 0; letter < letter_slots; ++letter) {
    const letter_slot& slot = letter_table[letter];
    uint32_t n = 0;
    bool before_cursor = slot.holders != 0;
    for (const entry_ref e : entries_in_build_order()) {
      if (before_cursor && e == slot.oldest) before_cursor = false;
      for (int l : links_of(e)) {
        if (l != letter || slot.cleared) continue;
        ++n;
        EXPECT_FALSE(before_cursor) << name << ", letter " << letter << " held before its cursor";
      }
    }
    EXPECT_EQ(slot.holders, n) << name << ", letter " << letter;
    if (slot.cleared) {
      EXPECT_EQ(slot.holders, 0u) << name << ", letter " << letter;
    }
    held += slot.holders != 0;
    counted += n;
  }
  EXPECT_EQ(live_links(), counted) << name;
  EXPECT_EQ(letters_held, held) << name;
}

TEST_F(CandidateGraphTest, LetterIndexAndChar) {
  struct Case { char c; int want; };
  const Case cases[] = {
      {'A', 0},  {'Z', 25}, {'a', 0},  {'z', 25},   {'M', 12},     {'q', 16},
      {'@', -1}, {'[', -1}, {'`', -1}, {'{', -1},   {' ', -1},     {'0', -1},
      {'\0', -1}, {'\n', -1}, {'\x80', -1}, {'\xC1', -1}, {'\xE1', -1}, {'\xFF', -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(letter_index(c.c), c.want) << "byte " << static_cast<int>(static_cast<unsigned char>(c.c));
  for (int letter = 0; letter < letter_count; ++letter) {
    EXPECT_EQ(letter_char(letter), "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[letter]);
    EXPECT_EQ(letter_index(letter_char(letter)), letter);
  }
}

TEST_F(CandidateGraphTest, EntryListFollowsTheKeySpecifiers) {
  struct Case {
    uint16_t key_length;
    std::string key;  // as the reader stores it: the last specifier's character first
    const char* list;  // front first
  };
  const Case cases[] = {
      {2, "CY", "YC"},
      {2, "XX", "X"},
      {2, "Xx", "XX"},
      {2, "aA", "AA"},
      {2, "A1", "A"},
      {2, "  ", ""},
      {2, "12", ""},
      {2, "\x82\xA0", ""},  // a Shift_JIS character
      {2, std::string("\n\0", 2), ""},
      {2, "@[", ""},
      {2, "`{", ""},
      {3, "CBA", "ABC"},  // three letters fill a 16-bit record
      {4, "DCBA", "ABCD"},
      {3, "ABA", "BA"},  // the repeated A sits at the place of the later specifier
      {3, "AAB", "BA"},
      {6, "FEDCBA", "ABCDEF"},
      {6, "A B1CA", "CBA"},
      {1, "QZ", "Q"},  // only key_length characters are in force
      {0, "QZ", ""},
      {3, "Q", "Q"},  // a short key is filled with blanks
  
  };
  for (const Case& c : cases) {
    release_run();
    settings.key_length = c.key_length;
    entry_ref e = entries({c.key})[0];
    build_candidates(3);
    EXPECT_EQ(list_of(e), c.list) << "key \"" << c.key << "\", key_length " << c.key_length;
    expect_consistent(c.key.c_str());
  }
}

TEST_F(CandidateGraphTest, HoldersAndLetterLists) {
  // Keys as the default specifiers store them: last character, then second-to-last.
  std::vector<entry_ref> e = entries({"CA", "BA", "Xx", "AC", "ZZ"});
  const entry_ref other = entries({"AB"}, 4)[0];  // another band: not linked
  build_candidates(3);
  expect_consistent("five entries");
  struct Case { char letter; uint32_t holders; const char* list; };
  const Case cases[] = {
      {'A', 3, "310"},  // newest holder first, the oldest at the tail
      {'B', 1, "1"},
      {'C', 2, "30"},
      {'X', 2, "22"},
      {'Z', 1, "4"},
      {'D', 0, ""},
  };
  for (const Case& c : cases) {
    const int letter = letter_index(c.letter);
    EXPECT_EQ(letter_table[letter].holders, c.holders) << c.letter;
    EXPECT_EQ(holders_of(letter), c.list) << c.letter;
  }
  EXPECT_EQ(oldest_holder(letter_index('A')), e[0]);
  EXPECT_EQ(oldest_holder(letter_index('C')), e[0]);
  EXPECT_EQ(oldest_holder(letter_index('X')), e[2]);
  EXPECT_EQ(list_of(other), "");
  EXPECT_EQ(letter_table[26].holders + letter_table[27].holders, 0u);
}

TEST_F(CandidateGraphTest, OldestHolderInBuildOrder) {
  // Linked as -A links them, bands in index order: band 2 (7 MHz) before band 4
  // (21 MHz), so the first entry of band 2 is the oldest holder of A although an
  // entry of band 4 comes before it in the file.
  new_log_entry(4, "XA");
  new_log_entry(2, "YA");
  new_log_entry(4, "ZA");
  new_log_entry(2, "QB");
  build_candidates(2);
  build_candidates(4);
  expect_consistent("two bands");
  const int a = letter_index('A');
  EXPECT_EQ(holders_of(a), "201");
  EXPECT_EQ(file_position(oldest_holder(a)), 1);
  // With the oldest gone, the cursor moves on into the next band.
  release_entry(entry_ref{2, 0});
  EXPECT_EQ(file_position(oldest_holder(a)), 0);
  EXPECT_EQ(all_stacks(), "[][][][][][]");  // A has 2 holders, not below key_length 2
  release_entry(entry_ref{4, 0});
  EXPECT_EQ(all_stacks(), "[2][][][][][]");
  EXPECT_TRUE(letter_table[a].oldest == (entry_ref{4, 1}));
  expect_consistent("after two releases");
}

TEST_F(CandidateGraphTest, StacksHoldWhatAGroupCanPush) {
  const entry_ref e = entries({"A"})[0];
  for (uint32_t n = 0; n < stack_room; ++n) push_urgent(e, 1);
  EXPECT_EQ(test_support::failure_code([&] { push_urgent(e, 2); }), 0);
  EXPECT_EQ(test_support::failure_code([&] { push_urgent(e, 1); }), 4);
}

TEST_F(CandidateGraphTest, ClearLetterTakesItFromAllHolders) {
  std::vector<entry_ref> e = entries({"BA", "A ", "CA", "Aa", "CB"});
  build_candidates(3);
  const uint32_t live = live_links();
  EXPECT_EQ(letters_held, 3u);
  clear_letter(letter_index('A'));
  expect_consistent("after clearing A");
  EXPECT_EQ(letter_table[0].holders, 0u);
  EXPECT_TRUE(letter_table[0].cleared);
  EXPECT_EQ(live_links(), live - 5);
  EXPECT_EQ(letters_held, 2u);
  const char* want[] = {"B", "", "C", "", "BC"};
  for (size_t i = 0; i < e.size(); ++i) EXPECT_EQ(list_of(e[i]), want[i]) << "entry " << i;
  EXPECT_EQ(letter_table[letter_index('B')].holders, 2u);
  EXPECT_EQ(letter_table[letter_index('C')].holders, 2u);
  EXPECT_EQ(all_stacks(), "[][][][][][]");  // nothing is pushed
  for (const entry_ref x : e) EXPECT_EQ(entry_letter(x), ' ');
}

TEST_F(CandidateGraphTest, ReleaseEntryPushesOnlyBelowKeyLength) {
  struct Case {
    const char* name;
    uint16_t key_length;
    std::vector<std::string> keys;
    size_t released;
    const char* stacks;  // stacks 1 to 6, top first
    const char* holders;  // the counts of A to F afterwards
  };
  const Case cases[] = {
      // A 3 -> 2, B 2 -> 1, C 1 -> 0: with key_length 2 only B pushes.
      {"key_length 2", 2, {"ABC", "AB ", "A  "}, 0, "[1][][][][][]", "210000"},
      // With key_length 3, A pushes its oldest holder on stack 2 as well.
      {"key_length 3", 3, {"ABC", "AB ", "A  "}, 0, "[1][1][][][][]", "210000"},
      // A drops to 3, which is not below key_length 3.
      {"count equal to key_length", 3, {"ABC", "AB ", "A  ", "A  "}, 0, "[1][][][][][]",
       "310000"},
      // The oldest holder is pushed, not the newest; pushes go in the order of the
      // released entry's list (front C, then B, then A), the last on top.
      {"order of pushes", 4, {"C  ", "AB ", "ABC", "A  "}, 2, "[10][1][][][][]", "211000"},
      {"key_length 6", 6, {"ABCDEF", "ABCDE ", "ABCD  ", "ABC   ", "AB    ", "A     "}, 0,
       "[1][1][1][1][1][]", "543210"},
      // Two links to one letter lower its count twice. At the first, the released
      // entry's other link is still the tail, so the entry itself is pushed (and is
      // dropped when popped, having no candidates).
      {"two links to A", 3, {"Aa ", "A  "}, 0, "[1][0][][][][]", "100000"},
      {"key_length 1: nothing is pushed", 1, {"A", "A"}, 0, "[][][][][][]", "100000"},
  };
  for (const Case& c : cases) {
    release_run();
    settings.key_length = c.key_length;
    std::vector<entry_ref> e = entries(c.keys);
    build_candidates(3);
    release_entry(e[c.released]);
    EXPECT_EQ(list_of(e[c.released]), "") << c.name;
    EXPECT_TRUE(links_of(e[c.released]).empty()) << c.name;
    EXPECT_EQ(entry_letter(e[c.released]), ' ') << c.name;
    EXPECT_EQ(all_stacks(), c.stacks) << c.name;
    std::string holders;
    for (int letter = 0; letter < 6; ++letter)
      holders += std::to_string(letter_table[letter].holders);
    EXPECT_EQ(holders, c.holders) << c.name;
    expect_consistent(c.name);
  }
}

TEST_F(CandidateGraphTest, StacksAreLastInFirstOut) {
  std::vector<entry_ref> e = entries({"A", "B", "C"});
  push_urgent(e[0], 3);
  push_urgent(e[1], 3);
  push_urgent(e[2], 1);
  push_urgent(e[0], 6);
  EXPECT_EQ(all_stacks(), "[2][][10][][][0]");
  EXPECT_EQ(top_urgent(3), e[1]);
  pop_urgent(3);
  EXPECT_EQ(top_urgent(3), e[0]);
  pop_urgent(3);
  EXPECT_EQ(urgency_stacks[3].size, 0u);
  EXPECT_EQ(cells_on_stacks(), 2u);
}

TEST_F(CandidateGraphTest, ResetTablesEmptiesEverything) {
  settings.key_length = 6;
  std::vector<entry_ref> e = entries({"ABCDEF", "ZYX   "});
  build_candidates(3);
  for (uint32_t i = 1; i <= max_key_length; ++i) push_urgent(e[0], i);
  clear_letter(letter_index('Z'));
  letter_table[26].holders = 7;
  letter_table[27].cleared = true;
  reset_tables();
  for (int s = 0; s < letter_slots; ++s) {
    EXPECT_EQ(letter_table[s].holders, 0u) << "slot " << s;
    EXPECT_FALSE(letter_table[s].cleared) << "slot " << s;
  }
  EXPECT_EQ(all_stacks(), "[][][][][][]");
  EXPECT_EQ(letters_held, 0u);
  EXPECT_EQ(linked_bands, 0u);
  EXPECT_EQ(list_of(e[0]), "");  // its band is no longer linked
}

TEST_F(CandidateGraphTest, OldestHolderOfALetterWithoutLinks) {
  entries({"BA"});
  build_candidates(3);
  for (int letter : {2, 25, 26, 27})
    EXPECT_EQ(test_support::failure_code([&] { oldest_holder(letter); }), 2) << "letter " << letter;
  EXPECT_EQ(test_support::failure_code([] { oldest_holder(0); }), 0);
  clear_letter(0);
  EXPECT_EQ(test_support::failure_code([] { oldest_holder(0); }), 2) << "A after clear_letter";
}

}  // namespace
