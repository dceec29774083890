#include "alloc/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc/candidate_graph.h"
#include "logfile/log_entry.h"
#include "run/run.h"
#include "run/settings.h"
#include "support/ends_with.h"

namespace {

struct SchedulerTest : ::testing::Test {
  void SetUp() override {
    reset_settings();
    release_run();
  }
  void TearDown() override {
    release_run();
    reset_settings();
  }
};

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

}  // namespace
