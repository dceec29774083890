#include "alloc/candidate_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logfile/log_entry.h"
#include "run/run.h"
#include "base/settings.h"
#include "support/captured_output.h"
#include "support/memory_run_test.h"

namespace {

struct CandidateGraphTest : test_support::run_state_test {
  // Entries of one band with the given keys (as the reader stores them), in file
  // order.
  std::vector<log_entry*> entries(const std::vector<std::string>& keys, uint8_t band = 3) {
    std::vector<log_entry*> out;
    for (const std::string& k : keys) {
      out.push_back(new_log_entry(band, k));
      ++band_count[band];
    }
    return out;
  }
};

// The letters of an entry's list, front first.
std::string list_of(const log_entry* e) {
  std::string out;
  for (uint32_t i = e->candidates; i != 0; i = links.at(i).next_in_entry)
    out += letter_char(links.at(i).letter);
  return out;
}

// The holders of a letter's list, front first, as positions in entry_list.
std::string holders_of(int letter) {
  std::string out;
  for (uint32_t i = letter_table[letter].head; i != 0; i = links.at(i).next_in_letter) {
    int n = 0;
    for (const log_entry* e = entry_list; e != entry_at(links.at(i).entry); e = e->next) ++n;
    out += std::to_string(n);
  }
  return out;
}

// The entries on stack i, top first, as positions in entry_list.
std::string stack_of(uint32_t i) {
  std::string out;
  for (uint32_t c = urgency_stack[i]; c != 0; c = cells.at(c).below) {
    int n = 0;
    for (const log_entry* e = entry_list; e != cells.at(c).entry; e = e->next) ++n;
    out += std::to_string(n);
  }
  return out;
}

std::string all_stacks() {
  std::string out;
  for (uint32_t i = 1; i <= stack_count; ++i) out += "[" + stack_of(i) + "]";
  return out;
}

// Checks that both lists of every link agree: back links, holder counts, and that
// each link of an entry's list is in its letter's list.
void expect_consistent(const char* name) {
  uint32_t counted = 0;
  for (int letter = 0; letter < letter_slots; ++letter) {
    uint32_t n = 0, prev = 0;
    for (uint32_t i = letter_table[letter].head; i != 0; i = links.at(i).next_in_letter) {
      EXPECT_EQ(links.at(i).prev_in_letter, prev) << name;
      EXPECT_EQ(links.at(i).letter, letter) << name;
      prev = i;
      ++n;
    }
    EXPECT_EQ(letter_table[letter].holders, n) << name << ", letter " << letter;
    counted += n;
  }
  uint32_t in_entries = 0;
  for (const log_entry* e = entry_list; e != nullptr; e = e->next) {
    uint32_t prev = 0;
    for (uint32_t i = e->candidates; i != 0; i = links.at(i).next_in_entry) {
      EXPECT_EQ(links.at(i).prev_in_entry, prev) << name;
      EXPECT_EQ(entry_at(links.at(i).entry), e) << name;
      prev = i;
      ++in_entries;
    }
  }
  EXPECT_EQ(in_entries, counted) << name;
  EXPECT_EQ(links.live, counted) << name;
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
      {3, "ABA", "BA"},  // the repeated A sits at the place of the later specifier
      {3, "AAB", "BA"},
      {6, "FEDCBA", "ABCDEF"},
      {6, "A B1CA", "CBA"},
      {1, "QZ", "Q"},  // only key_length characters are in force
      {0, "QZ", ""},
  };
  for (const Case& c : cases) {
    release_run();
    settings.key_length = c.key_length;
    log_entry* e = entries({c.key})[0];
    build_candidates(3);
    EXPECT_EQ(list_of(e), c.list) << "key \"" << c.key << "\", key_length " << c.key_length;
    expect_consistent(c.key.c_str());
  }
}

TEST_F(CandidateGraphTest, HoldersAndLetterLists) {
  // Keys as the default specifiers store them: last character, then second-to-last.
  std::vector<log_entry*> e = entries({"CA", "BA", "Xx", "AC", "ZZ"});
  entries({"AB"}, 4);  // another band: not linked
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
  EXPECT_EQ(list_of(entry_list->next->next->next->next->next), "");  // the other band's
  EXPECT_EQ(letter_table[26].holders + letter_table[27].holders, 0u);
}

TEST_F(CandidateGraphTest, ClearLetterTakesItFromAllHolders) {
  std::vector<log_entry*> e = entries({"BA", "A ", "CA", "Aa", "CB"});
  build_candidates(3);
  const uint32_t live = links.live;
  clear_letter(letter_index('A'));
  expect_consistent("after clearing A");
  EXPECT_EQ(letter_table[0].holders, 0u);
  EXPECT_EQ(letter_table[0].head, 0u);
  EXPECT_EQ(links.live, live - 5);
  const char* want[] = {"B", "", "C", "", "BC"};
  for (size_t i = 0; i < e.size(); ++i) EXPECT_EQ(list_of(e[i]), want[i]) << "entry " << i;
  EXPECT_EQ(letter_table[letter_index('B')].holders, 2u);
  EXPECT_EQ(letter_table[letter_index('C')].holders, 2u);
  EXPECT_EQ(all_stacks(), "[][][][][][]");  // nothing is pushed
  for (const log_entry* x : e) EXPECT_EQ(x->letter, ' ');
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
    std::vector<log_entry*> e = entries(c.keys);
    build_candidates(3);
    release_entry(e[c.released]);
    EXPECT_EQ(e[c.released]->candidates, 0u) << c.name;
    EXPECT_EQ(e[c.released]->letter, ' ') << c.name;
    EXPECT_EQ(all_stacks(), c.stacks) << c.name;
    std::string holders;
    for (int letter = 0; letter < 6; ++letter)
      holders += std::to_string(letter_table[letter].holders);
    EXPECT_EQ(holders, c.holders) << c.name;
    expect_consistent(c.name);
  }
}

TEST_F(CandidateGraphTest, StacksAreLastInFirstOut) {
  std::vector<log_entry*> e = entries({"A", "B", "C"});
  push_urgent(e[0], 3);
  push_urgent(e[1], 3);
  push_urgent(e[2], 1);
  push_urgent(e[0], 6);
  EXPECT_EQ(all_stacks(), "[2][][10][][][0]");
  EXPECT_EQ(top_urgent(3), e[1]);
  pop_urgent(3);
  EXPECT_EQ(top_urgent(3), e[0]);
  pop_urgent(3);
  EXPECT_EQ(urgency_stack[3], 0u);
  EXPECT_EQ(cells.live, 2u);
}

TEST_F(CandidateGraphTest, ResetTablesEmptiesEverything) {
  settings.key_length = 6;
  std::vector<log_entry*> e = entries({"ABCDEF", "ZYX   "});
  build_candidates(3);
  for (uint32_t i = 1; i <= stack_count; ++i) push_urgent(e[0], i);
  letter_table[26].holders = 7;
  letter_table[27].head = 5;
  reset_tables();
  for (int s = 0; s < letter_slots; ++s) {
    EXPECT_EQ(letter_table[s].holders, 0u) << "slot " << s;
    EXPECT_EQ(letter_table[s].head, 0u) << "slot " << s;
  }
  EXPECT_EQ(all_stacks(), "[][][][][][]");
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
