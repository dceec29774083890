// The log read through a mapping, against a file system that cannot map and
// against another program that cuts the log short while the run reads it: the
// run reads by reads where it cannot map, with the same result; a log cut short
// under the mapping ends the run with code 5, changing nothing, where the fault
// on the mapping would otherwise end the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "faults/log_bytes.h"
#include "faults/shim.h"
#include "support/process.h"
#include "support/table_code.h"

namespace {

using faults::dir_state;
using test_support::scratch_dir;
using test_support::write_file;

const std::string missing = "<missing>";

class MappedLog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!faults::shim_available()) GTEST_SKIP() << "the fault shim cannot take part in this build";
  }
};

// A sample log with LF line ends, which the converter makes the new log of.
std::string lf_only(const std::string& log) {
  std::string out;
  for (char c : log)
    if (c != '\r') out += c;
  return out;
}

// The trace of a run, one "<number> <call> <file> [r|w]" a line; the other
// thread's calls ("t<number> ...") left out.
std::vector<std::string> main_calls(const std::string& trace_path) {
  std::vector<std::string> calls;
  std::ifstream in(trace_path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != 't') calls.push_back(line);
  return calls;
}

bool has_call(const std::vector<std::string>& calls, const std::string& call, const std::string& file) {
  return std::any_of(calls.begin(), calls.end(), [&](const std::string& line) {
    std::istringstream words(line);
    std::string number, c, f;
    words >> number >> c >> f;
    return c == call && f == file;
  });
}

// The number of the nth main-thread call of that name in the trace, 0 for none.
int nth_call(const std::vector<std::string>& calls, const std::string& call, int nth) {
  for (const std::string& line : calls) {
    std::istringstream words(line);
    int number = 0;
    std::string c;
    words >> number >> c;
    if (c == call && --nth == 0) return number;
  }
  return 0;
}

test_support::run_result run(const std::string& dir, const std::map<std::string, std::string>& knobs) {
  test_support::run_options o;
  o.directory = dir;
  o.env = faults::shim_env(knobs);
  return test_support::run_letsel({faults::log_name}, o);
}

// Where the file system cannot map the log (or the pre-run copy the run without
// unnamed files rewrites from), both are read by reads, and the run leaves the
// very same files as one that maps them.
TEST_F(MappedLog, WhereNoFileCanBeMappedTheLogIsReadByReads) {
  const std::string crlf = faults::sample_log(20000, 5);
  struct Case {
    const char* name;
    std::string log;
    const char* platform;  // LETSEL_FAULT_ALWAYS besides the refused mapping
    const char* read_file;
  };
  const Case cases[] = {
      {"CR LF, copied by the system", crlf, "", faults::log_name},
      {"LF only, converted", lf_only(crlf), "", faults::log_name},
      {"LF only, written piece by piece", lf_only(crlf), "pthread_create:11", faults::log_name},
      {"no unnamed files: the pre-run copy rewritten", crlf, "open_tmpfile:95", faults::temporary_name},
  };
  for (const Case& c : cases) {
    dir_state states[2];
    for (const bool maps : {true, false}) {
      scratch_dir dir, work;
      write_file(dir.file(faults::log_name), c.log);
      std::string always = c.platform;
      if (!maps) always += always.empty() ? "mmap:19" : ",mmap:19";
      std::map<std::string, std::string> knobs = {{"LETSEL_FAULT_TRACE", work.file("trace")}};
      if (!always.empty()) knobs["LETSEL_FAULT_ALWAYS"] = always;
      const auto r = run(dir.path, knobs);
      const std::string what = std::string(c.name) + (maps ? ", mapped" : ", mapping refused");
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      const auto calls = main_calls(work.file("trace"));
      EXPECT_TRUE(has_call(calls, "mmap", c.read_file)) << what;
      EXPECT_EQ(has_call(calls, "read", c.read_file), !maps) << what;
      states[maps ? 0 : 1] = faults::read_state(dir.path);
      EXPECT_EQ(faults::rewrite_fault(c.log, states[maps ? 0 : 1].log, false), "") << what;
    }
    EXPECT_EQ(states[0], states[1]) << c.name;
    EXPECT_EQ(states[0].backup, c.log) << c.name;
  }
}

// Another program cuts the log short while the run reads it through the mapping:
// at a page boundary or inside a page, just after the first line or far into the
// log, or before the mapping is made. The read past the new end faults; the run
// neither dies of it nor takes the zeros it then reads for lines, and ends with
// code 5 (the log holds other lines than were read), the log as the other program
// left it, no new log, no backup made, an old one untouched.
TEST_F(MappedLog, ALogCutShortDuringTheReadEndsWithCode5AndChangesNothing) {
  const std::string crlf = faults::sample_log(40000, 9);
  const std::string lf = lf_only(crlf);
  struct Case {
    const char* name;
    std::string log;
    const char* call;  // the other program cuts the log just before the run's nth such call
    int nth;
    size_t size;  // what it leaves of the log
    bool later_run;
    bool no_thread = false;  // the system's copy and the converter cannot start their thread
  };
  // The system's copy of a CR LF log, and the converter of an LF one, make their
  // calls on a thread of their own: where that thread cannot start, the main
  // thread writes the pieces instead, its first write after the first line is
  // read, each later one after another chunk of the log. With the converter, the
  // main thread's stamp of the log after the reading comes while the converter
  // may still be reading the log.
  const Case cases[] = {
      {"CR LF, cut at a page boundary after the first line", crlf, "pwrite", 1, 128 << 10, false, true},
      {"CR LF, cut inside a page after the first line", crlf, "pwrite", 1, (128 << 10) + 1234, false, true},
      {"CR LF, cut after the first line, a backup there", crlf, "pwrite", 1, 128 << 10, true, true},
      {"LF only, cut ahead of the walk past the first chunks", lf, "pwrite", 2, 2300 << 10, false, true},
      {"LF only, cut inside a page ahead of the walk", lf, "pwrite", 2, (2300 << 10) + 77, false, true},
      {"LF only, converted, cut after the reading", lf, "fstat", 2, 2300 << 10, false},
      {"LF only, converted, cut to nothing after the reading", lf, "fstat", 2, 0, true},
      {"cut to nothing before the mapping is made", crlf, "mmap", 1, 0, false},
      {"cut to one line before the mapping is made", crlf, "mmap", 1, crlf.find('\n') + 1, false},
  };
  ASSERT_GT(lf.size(), (2300u << 10) + 4096) << "the log must reach past the cut";
  const std::string old_backup = "an older backup\r\n";
  for (const Case& c : cases) {
    scratch_dir dir, work;
    write_file(dir.file(faults::log_name), c.log);
    std::map<std::string, std::string> knobs = {{"LETSEL_FAULT_TRACE", work.file("trace")}};
    if (c.no_thread) knobs["LETSEL_FAULT_ALWAYS"] = "pthread_create:11";
    run(dir.path, knobs);
    const int at = nth_call(main_calls(work.file("trace")), c.call, c.nth);
    ASSERT_GT(at, 0) << c.name << ": no call " << c.call;

    scratch_dir cut;
    write_file(cut.file(faults::log_name), c.log);
    if (c.later_run) write_file(cut.file(faults::backup_name), old_backup);
    knobs = {{"LETSEL_FAULT_HOOK_AT", std::to_string(at)},
             {"LETSEL_FAULT_HOOK", "truncate -s " + std::to_string(c.size) + " " + faults::log_name}};
    if (c.no_thread) knobs["LETSEL_FAULT_ALWAYS"] = "pthread_create:11";
    const auto r = run(cut.path, knobs);
    EXPECT_FALSE(r.killed) << c.name;
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_EQ(test_support::table_code(r.err), 5) << c.name << ": " << r.err;
    const dir_state want{c.log.substr(0, c.size), missing, c.later_run ? old_backup : missing, false};
    EXPECT_EQ(faults::read_state(cut.path), want) << c.name;
  }
}

}  // namespace
