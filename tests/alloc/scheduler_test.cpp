#include "alloc/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc/candidate_graph.h"
#include "alloc/reference_scheduler.h"
#include "logfile/log_entry.h"
#include "run/run.h"
#include "base/settings.h"
#include "run/command_line.h"
#include "support/ends_with.h"
#include "support/captured_output.h"
#include "support/memory_run_test.h"

namespace {

using SchedulerTest = test_support::run_state_test;

// Entries of one band whose keys are read as the default specifiers read them:
// the last, then the second-to-last character of the word.
std::string letters_for(const std::vector<std::string>& words, uint8_t band = 3) {
  for (const std::string& w : words) {
    std::string key;
    for (int i = 0; i < settings.key_length; ++i) key += w[w.size() - 1 - static_cast<size_t>(i)];
    new_log_entry(band, key);
    ++band_count[band];
  }
  allocate_all();
  std::string out;
  for (const log_entry* e = entry_list; e != nullptr; e = e->next) out += e->letter;
  return out;
}

TEST_F(SchedulerTest, WorkedExample) {
  EXPECT_EQ(letters_for({"ABC", "XYC", "QBC", "KLM"}), "BYCL");
}

// One entry of a log: its band and the word its key is read from.
struct placed {
  uint8_t band;
  std::string word;
};

// The key the specifiers C1 to Cn (n = key_length) read from a word at position 13,
// as the reader stores it: the last specifier's character first. Past the word's
// end the key holds blanks.
std::string key_of(const std::string& word) {
  std::string key;
  for (int i = settings.key_length - 1; i >= 0; --i)
    key += static_cast<size_t>(i) < word.size() ? word[static_cast<size_t>(i)] : ' ';
  return key;
}

// Allocates the log; the letters in file order, and the failure code in code.
std::string allocate_log(const std::vector<placed>& log, int& code) {
  for (const placed& p : log) {
    new_log_entry(p.band, key_of(p.word));
    ++band_count[p.band];
  }
  code = test_support::failure_code([] { allocate_all(); });
  std::string out;
  for (const log_entry* e = entry_list; e != nullptr; e = e->next) out += e->letter;
  return out;
}

constexpr uint8_t band_7 = 2, band_14 = 3, band_21 = 4;

TEST_F(SchedulerTest, GroupsAndKeyLengths) {
  struct Case {
    const char* name;
    bool all_bands;
    uint16_t key_length;
    std::vector<placed> log;
    const char* want;
  };
  const Case cases[] = {
      {"worked example, words as C1 C2 C3 read them", false, 3,
       {{band_14, "ABC"}, {band_14, "XYC"}, {band_14, "QBC"}, {band_14, "KLM"}}, "AXQK"},
      // The same single letter in two bands: each band gives it out.
      {"one letter, two bands", false, 2, {{band_21, "QQ"}, {band_7, "QQ"}}, "QQ"},
      // With -A it has two holders, is not urgent, and goes to the first in file order.
      {"one letter, two bands, -A", true, 2, {{band_21, "QQ"}, {band_7, "QQ"}}, "Q "},
      {"-A, key_length 1", true, 1, {{band_21, "Q"}, {band_7, "Q"}}, "Q "},
      // With -A the lower band is linked first, so its entry is the oldest holder of
      // A and is served first, although it comes later in the file.
      {"-A: the lower band's entry is the oldest holder", true, 3,
       {{band_21, "AXY"}, {band_7, "AXY"}, {band_7, "XY"}}, "YAX"},
      {"per band: the same log", false, 3,
       {{band_21, "AXY"}, {band_7, "AXY"}, {band_7, "XY"}}, "AAX"},
      {"per band: bands apart in the file", false, 2,
       {{band_21, "AB"}, {band_7, "AB"}, {band_21, "AB"}, {band_7, "BA"}, {band_21, "CB"}},
       "AABBC"},
      {"-A: bands apart in the file", true, 2,
       {{band_21, "AB"}, {band_7, "AB"}, {band_21, "AB"}, {band_7, "BA"}, {band_21, "CB"}},
       "AB  C"},
      // key_length 1: no urgent phase, each entry in file order takes its letter
      // if it is still free.
      {"key_length 1", false, 1,
       {{band_14, "A"}, {band_14, "B"}, {band_14, "A"}, {band_14, "C"}, {band_14, "B"}},
       "AB C "},
      // key_length 2 serves the scarce letter first: "ZA" takes Z, "AB" then A.
      {"scarce letter first", false, 2, {{band_14, "AB"}, {band_14, "AB"}, {band_14, "ZA"}},
       "AB" "Z"},
      {"key_length 0", false, 0, {{band_14, "AB"}, {band_14, "CD"}}, "  "},
      {"keys without letters", false, 2,
       {{band_14, "12"}, {band_14, "  "}, {band_14, "\x82\xA0"}, {band_14, "/-"}, {band_14, "A1"}},
       "    A"},
      {"lower case letters come out upper case", false, 2,
       {{band_14, "ab"}, {band_14, "Ab"}, {band_14, "zq"}}, "ABZ"},
      {"a letter in both cases counts twice", false, 2, {{band_14, "Aa"}, {band_14, "AB"}},
       "AB"},
      {"six specifiers", false, 6,
       {{band_14, "ABCDEF"}, {band_14, "ABCDE"}, {band_14, "ABCD"}, {band_14, "ABC"},
        {band_14, "AB"}, {band_14, "A"}},
       "FEDCBA"},
  };
  for (const Case& c : cases) {
    release_run();
    reset_settings();
    settings.all_bands = c.all_bands;
    settings.key_length = c.key_length;
    int code = -1;
    EXPECT_EQ(allocate_log(c.log, code), c.want) << c.name;
    EXPECT_EQ(code, 0) << c.name;
  }
}

TEST_F(SchedulerTest, MoreThan26EntriesInAGroup) {
  // Every word of two letters from a small alphabet, some twice: 60 entries.
  std::vector<placed> log;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (size_t i = 0; i < 60; ++i)
    log.push_back({band_14, {alphabet[(i * 7) % 26], alphabet[(i * 11 + 3) % 26]}});
  int code = -1;
  const std::string got = allocate_log(log, code);
  EXPECT_EQ(code, 0);
  std::string given;
  for (size_t i = 0; i < log.size(); ++i) {
    if (got[i] == ' ') continue;
    EXPECT_NE(log[i].word.find(got[i]), std::string::npos) << "entry " << i;
    EXPECT_EQ(given.find(got[i]), std::string::npos) << "letter " << got[i] << " twice";
    given += got[i];
  }
  EXPECT_EQ(given.size(), 26u);

  // The same word 30 times: its two letters go to the first two entries.
  release_run();
  EXPECT_EQ(allocate_log(std::vector<placed>(30, placed{band_14, "KL"}), code),
            "KL" + std::string(28, ' '));
  EXPECT_EQ(code, 0);
}

TEST_F(SchedulerTest, MendOfTheDrainedStack) {
  // -RC1C2C3: "CEE" waits on stack 2 for C, which "CDE", pushed later on the same
  // stack, takes first. It is dropped and the stack examined again.
  parse_argument("-RC1C2C3");
  const std::vector<placed> log = {
      {band_14, "EEA"}, {band_14, "CEE"}, {band_14, "EEA"}, {band_14, "CDE"}, {band_14, "DEE"}};
  int code = -1;
  EXPECT_EQ(allocate_log(log, code), "AE CD");
  EXPECT_EQ(code, 0);

  // Without the mend the same log ends with code 3.
  for (bool mend : {false, true}) {
    reference::model m;
    m.key_length = 3;
    m.mend = mend;
    for (const placed& p : log) m.add(p.band, key_of(p.word));
    m.allocate_all();
    EXPECT_EQ(m.fault, mend ? 0 : 3) << "mend " << mend;
    if (mend) {
      EXPECT_EQ(m.letters(), "AE CD");
    }
  }
}

TEST_F(SchedulerTest, CountsPast16Bits) {
  // Band 14: "AB", then 65,536 entries "AA": A has 65,537 holders, B one. B is
  // urgent and goes to the first entry; the second takes A. (A count kept in 16 bits
  // would read 1 and hand A to the first entry, leaving everyone else blank.)
  // Band 7 has exactly 65,536 entries: a 16-bit band count would read it as empty.
  std::vector<placed> log = {{band_14, "AB"}};
  log.insert(log.end(), 65536, placed{band_14, "AA"});
  log.insert(log.end(), 65536, placed{band_7, "CD"});
  int code = -1;
  const std::string got = allocate_log(log, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(band_count[band_14], 65537u);
  EXPECT_EQ(band_count[band_7], 65536u);
  EXPECT_EQ(got.substr(0, 3), "BA ");
  EXPECT_EQ(got.substr(65537, 3), "CD ");
  size_t lettered = 0;
  for (char c : got) lettered += c != ' ';
  EXPECT_EQ(lettered, 4u);
}

TEST_F(SchedulerTest, InternalChecks) {
  // Code 3: an entry asked for a letter with a holder count none of its letters has.
  log_entry* e = new_log_entry(band_14, "BA");
  ++band_count[band_14];
  build_candidates(band_14);
  EXPECT_EQ(test_support::failure_code([&] { assign_letter(e, 2); }), 3);
  EXPECT_EQ(test_support::failure_code([&] { assign_letter(e, 1); }), 0);
  EXPECT_EQ(e->letter, 'A');

  // Code 4: a stack cell left over at the end of a group (stack 2 is never served
  // with key_length 2).
  release_run();
  e = new_log_entry(band_14, "BA");
  ++band_count[band_14];
  build_candidates(band_14);
  push_urgent(e, 2);
  EXPECT_EQ(test_support::failure_code([] { allocate_group(first_of_band(band_14), false); }), 4);

  // Code 4: a link left over (an entry outside the walk of the file-order pass,
  // with no urgent phase to reach it).
  release_run();
  settings.key_length = 1;
  log_entry* first = new_log_entry(band_14, "BA");
  log_entry* second = new_log_entry(band_14, "DC");
  band_count[band_14] = 2;
  build_candidates(band_14);
  EXPECT_EQ(test_support::failure_code([&] { allocate_group(second, false); }), 4);
  EXPECT_EQ(first->letter, ' ');
}

}  // namespace
