// Kill trials: the program killed with SIGKILL at random moments of runs on a log
// of some megabytes, first runs and later runs alike, with the new log made as an
// unnamed file and, forced through the fault shim, under the log's name, the log
// named directly or by a symbolic link into a directory below.
//
// Whenever it stops, the log as read must be whole under the log's name, the
// temporary name or the backup, and the next run either completes the job or
// ends with a table code because the temporary file is there, changing nothing.
// The moments are drawn with a fixed seed from the span of a clean run; where a
// kill lands still depends on the machine, but every landing place must pass.
#include <gtest/gtest.h>

#include <time.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "faults/log_bytes.h"
#include "faults/shim.h"
#include "support/process.h"
#include "support/table_code.h"

namespace {

using faults::dir_state;
using test_support::scratch_dir;
using test_support::write_file;

const std::string missing = "<missing>";

constexpr int trial_count = 160;
constexpr double time_budget_seconds = 30;

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The way of making the new log: as an unnamed file, or (forced through the shim,
// as on a file system without unnamed files) under the log's name from the
// pre-run copy.
test_support::run_result run_in(const std::string& dir, long kill_after_us = -1, bool temporary_copy = false) {
  test_support::run_options o;
  o.directory = dir;
  o.env = temporary_copy ? faults::shim_env({{"LETSEL_FAULT_ALWAYS", "open_tmpfile:95"}})
                         : std::map<std::string, std::string>{{"LC_ALL", "C"}};
  o.kill_after_us = kill_after_us;
  return test_support::run_letsel({faults::log_name}, o);
}

// The trials on one log as read.
void kill_trials(const std::string& pre_run) {
  const std::string old_backup = faults::sample_log(100, 12);
  scratch_dir dir;

  // Clean runs give the rewritten log and the span over which kills are drawn: the
  // shortest of three, so that few kills come after the end.
  double span = 1e9;
  std::string rewritten;
  for (int i = 0; i < 3; ++i) {
    for (const char* name : {faults::log_name, faults::backup_name}) std::remove(dir.file(name).c_str());
    write_file(dir.file(faults::log_name), pre_run);
    const double clean_start = now_seconds();
    ASSERT_EQ(run_in(dir.path).status, 0);
    span = std::min(span, now_seconds() - clean_start);
    rewritten = test_support::read_file(dir.file(faults::log_name));
  }
  ASSERT_EQ(faults::rewrite_fault(pre_run, rewritten, false), "");

  std::mt19937 random(20261220);
  int trials = 0, killed = 0, untouched = 0, midway = 0, complete = 0;
  const double start = now_seconds();
  for (int t = 0; t < trial_count && now_seconds() - start < time_budget_seconds; ++t) {
    const bool later_run = t % 2 == 1;
    const bool temporary_copy = t % 4 >= 2 && faults::shim_available();
    // Every other pair of trials the log's name is a link to real/T.TXT: the three
    // names are those beside that file, and the link stays.
    const bool linked = t % 8 >= 4;
    const std::string files = linked ? dir.file("real") : dir.path;
    const std::string log = linked ? "T.TXT" : faults::log_name;
    const std::string backup_of_log = linked ? "$.TXT" : faults::backup_name;
    std::filesystem::remove_all(dir.file("real"));
    for (const char* name : {faults::log_name, faults::temporary_name, faults::backup_name})
      std::remove(dir.file(name).c_str());
    if (linked) {
      std::filesystem::create_directory(files);
      ASSERT_EQ(symlink("real/T.TXT", dir.file(faults::log_name).c_str()), 0);
    }
    write_file(files + "/" + log, pre_run);
    if (later_run) write_file(files + "/" + backup_of_log, old_backup);
    const std::string backup = later_run ? old_backup : missing;
    const dir_state done{rewritten, missing, later_run ? old_backup : pre_run, false};

    const long delay = static_cast<long>(std::uniform_real_distribution<double>(0, span)(random) * 1e6);
    const auto r = run_in(dir.path, delay, temporary_copy);
    ++trials;
    if (r.killed) ++killed;
    const dir_state state = faults::read_state(files, log, backup_of_log);
    const std::string what = "trial " + std::to_string(t) + (later_run ? " (later run" : " (first run") +
                             (temporary_copy ? ", temporary copy" : "") + (linked ? ", linked)" : ")") +
                             ", killed after " + std::to_string(delay) + " us: " +
                             faults::describe(state, pre_run, rewritten);
    ASSERT_FALSE(state.other_files) << what;
    if (linked) {
      EXPECT_EQ(std::filesystem::read_symlink(dir.file(faults::log_name)).string(), "real/T.TXT") << what;
      EXPECT_EQ(test_support::list_dir(dir.path), (std::vector<std::string>{faults::log_name, "real"})) << what;
    }
    if (!r.killed) {
      EXPECT_EQ(r.status, 0) << what << " " << r.err;
    }

    const bool log_is_start = state.log == missing || rewritten.compare(0, state.log.size(), state.log) == 0;
    if (state == dir_state{pre_run, missing, backup, false}) {
      ++untouched;
    } else if (state == done) {
      ++complete;
    } else {
      ++midway;
      EXPECT_EQ(state.temporary, pre_run) << what;
      EXPECT_EQ(state.backup, backup) << what;
      EXPECT_TRUE(log_is_start) << what;
    }

    if (state.temporary == pre_run) {
      // The check names what the kill left, from what each file holds.
      const auto check = test_support::run_letsel({faults::log_name, "--check"}, test_support::in_dir(dir.path));
      const std::string named = state.log == missing     ? "and nothing stands under"
                                : state.log == rewritten ? "holds the whole new log a run makes from it"
                                                         : "holds the start of the new log a run makes from it";
      EXPECT_NE(check.out.find(named), std::string::npos) << what << "\n" << check.out;
    }

    const auto next = run_in(dir.path);
    const dir_state after_next = faults::read_state(files, log, backup_of_log);
    if (state.temporary != missing) {
      EXPECT_EQ(next.status, 1) << what;
      EXPECT_NE(test_support::table_code(next.err), -1) << what << " " << next.err;
      EXPECT_EQ(after_next, state) << what;
    } else {
      EXPECT_EQ(next.status, 0) << what << " " << next.err;
      EXPECT_EQ(after_next, done) << what;
    }
  }
  EXPECT_GE(trials, 20);
  ::testing::Test::RecordProperty("kill_trials", trials);
  std::printf("%d kill trials over a %.0f ms run: %d killed; left untouched %d, midway %d, complete %d\n", trials,
              span * 1e3, killed, untouched, midway, complete);
}

// A log of CR LF line ends, which the system copies.
TEST(KillTrials, TheLogSurvivesAKillAtAnyMoment) {
  // Under a Windows loader the process killed is the loader, not the program.
  if (test_support::testing_windows_build()) GTEST_SKIP() << "kills reach the program only on POSIX";
  kill_trials(faults::sample_log(50000, 11));
}

// A log of LF line ends, which the converter makes the new log of.
TEST(KillTrials, TheLogOfLFLineEndsSurvivesAKillAtAnyMoment) {
  if (test_support::testing_windows_build()) GTEST_SKIP() << "kills reach the program only on POSIX";
  std::string lf;
  for (char c : faults::sample_log(50000, 11))
    if (c != '\r') lf += c;
  kill_trials(lf);
}

}  // namespace
