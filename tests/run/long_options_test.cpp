// The long options in the process, on files in memory: what each sets, that the
// dry run and the check touch no file whatever the size of the reads, and the
// check's words for each kind of bad frequency.
#include "run/long_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "run/check.h"
#include "run/command_line.h"
#include "run/dry_run.h"
#include "support/captured_output.h"
#include "support/log_lines.h"
#include "support/memory_io.h"
#include "support/memory_run_test.h"
#include "support/table_code.h"

namespace {

using test_support::capture_output;
using test_support::fs;
using test_support::io_call;
using test_support::qso;

struct LongOptions : test_support::memory_run_test {
  void SetUp() override {
    memory_run_test::SetUp();
    chosen_mode = run_mode::rewrite;
  }
  void TearDown() override {
    chosen_mode = run_mode::rewrite;
    memory_run_test::TearDown();
  }
};

// Every call that would change a file: none of them may happen.
uint32_t changing_calls() {
  return fs.calls[static_cast<int>(io_call::create)] + fs.calls[static_cast<int>(io_call::write)] +
         fs.calls[static_cast<int>(io_call::rename)] + fs.calls[static_cast<int>(io_call::remove)];
}

TEST_F(LongOptions, TheLaterOfDryRunAndCheckCounts) {
  struct Case { std::vector<std::string> args; run_mode want; };
  const Case cases[] = {
      {{}, run_mode::rewrite},
      {{"--"}, run_mode::rewrite},
      {{"--dry-run"}, run_mode::dry_run},
      {{"--check"}, run_mode::check},
      {{"--check", "--dry-run"}, run_mode::dry_run},
      {{"--dry-run", "-A", "--check", "LOG"}, run_mode::check},
  };
  for (const Case& c : cases) {
    chosen_mode = run_mode::rewrite;
    reset_settings();
    const auto r = capture_output([&] {
      for (const std::string& a : c.args) parse_argument(a);
    });
    EXPECT_EQ(r.status, -1) << c.args.size();
    EXPECT_EQ(chosen_mode, c.want) << c.args.size();
  }
  // The other settings are the arguments' own.
  EXPECT_TRUE(settings.all_bands);
}

TEST_F(LongOptions, HelpAndVersionEndAtOnce) {
  const auto help = capture_output([] { parse_argument("--help"); });
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: letsel [FILENAME] [OPTIONS]\n", 0), 0u);
  const auto version = capture_output([] { parse_argument("--version"); });
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("letsel ", 0), 0u);
  EXPECT_NE(version.out.find("\nLicense: MIT\n"), std::string::npos);
  const auto unknown = capture_output([] { parse_argument("--dry-runs"); });
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(test_support::table_code(unknown.err), 14);
  EXPECT_EQ(chosen_mode, run_mode::rewrite);
}

// A log with a line of two pieces, lone CRs, LF alone and a Ctrl-Z, read in reads
// of every size from one byte: the dry
// run's diff and summary and the check's report come out the same, and no call
// that changes a file is made.
TEST_F(LongOptions, NothingDependsOnTheSizeOfTheReads) {
  std::string piece = qso("W1AW", "14");
  piece.pop_back();
  piece.resize(255, ' ');
  const std::string log = "m pieces\r\n" + qso("DU3T", "21").insert(20, 1, '\r') + qso("RL2A", "21") + piece +
                          '\r' + qso("W2AW", "14") + "m cut\x1A" + qso("X", "14");
  std::string dry_out, dry_err, check_out;
  for (const size_t read_size : {size_t{1}, size_t{2}, size_t{7}, size_t{255}, size_t{256}, size_t{1} << 20}) {
    SetUp();
    fs.files["LOG.TXT"].bytes = log;
    fs.read_size = read_size;
    const auto dry = capture_output([] { EXPECT_EQ(dry_run(), 0); });
    const auto check = capture_output([] { EXPECT_EQ(check_log(), 0); });
    EXPECT_EQ(changing_calls(), 0u) << read_size;
    EXPECT_EQ(fs.files.size(), 1u) << read_size;
    EXPECT_EQ(fs.files["LOG.TXT"].bytes, log) << read_size;
    if (dry_out.empty()) {
      dry_out = dry.out;
      dry_err = dry.err;
      check_out = check.out;
      ASSERT_NE(dry_out, "");
    }
    EXPECT_EQ(dry.out, dry_out) << read_size;
    EXPECT_EQ(dry.err, dry_err) << read_size;
    EXPECT_EQ(check.out, check_out) << read_size;
    TearDown();
  }
  EXPECT_NE(check_out.find("LOG.TXT:2:21: warning: a CR inside the line"), std::string::npos) << check_out;
  // Columns count the file's bytes: the second piece starts after the dropped CR.
  EXPECT_NE(check_out.find("LOG.TXT:4:256: warning: a CR inside the line"), std::string::npos) << check_out;
  EXPECT_NE(check_out.find("LOG.TXT:4:257: warning: the line has 321 characters"), std::string::npos) << check_out;
  EXPECT_NE(check_out.find("LOG.TXT:5:6: warning: 66 bytes after a Ctrl-Z"), std::string::npos) << check_out;
}

// A read that fails ends the dry run with code 10, as it ends the run.
TEST_F(LongOptions, DryRunReadFailureIsCode10) {
  for (uint32_t n = 1; n <= 6; ++n) {
    SetUp();
    fs.files["LOG.TXT"].bytes = "m one\r\n" + qso("DU3T", "21");
    fs.read_size = 8;
    fs.fail_at[static_cast<int>(io_call::read)] = n;
    const auto dry = capture_output([] { (void)dry_run(); });
    // Some read of the reader's, or of one of the diff's two passes, fails.
    EXPECT_EQ(dry.status, 1) << n;
    EXPECT_EQ(test_support::table_code(dry.err), 10) << n;
    EXPECT_EQ(changing_calls(), 0u) << n;
    TearDown();
  }
}

TEST_F(LongOptions, CheckNamesEachKindOfBadFrequency) {
  struct Case { std::string band; std::string want; };
  const Case cases[] = {
      {"14.0", "LOG.TXT:1:58: error: the frequency \"14.0\" names no band (code 22)"},
      {"1200.00", "LOG.TXT:1:58: error: the frequency \"1200.00\" names no band (code 22)"},
      {"  CW", "LOG.TXT:1:60: error: the frequency field holds \"C\" instead of a band (code 22)"},
      {"\t7", "LOG.TXT:1:58: error: the frequency field holds the byte 0x09 instead of a band (code 22)"},
      {"    ", "LOG.TXT:1:62: error: the frequency field is empty (code 22)"},
  };
  for (const Case& c : cases) {
    SetUp();
    std::string line = "05-25 0627   DU3T";
    line.resize(57, ' ');
    fs.files["LOG.TXT"].bytes = line + c.band + "\r\n";
    const auto check = capture_output([] { EXPECT_EQ(check_log(), 1); });
    EXPECT_EQ(check.out, c.want + "\nLOG.TXT: 1 error, 0 warnings\n") << c.band;
    TearDown();
  }
}

}  // namespace
