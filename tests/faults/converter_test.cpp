// The converter on its own thread, in the built program: for logs that are not
// their own bytes in text mode it makes the new log from the log's bytes, and the
// run must leave exactly the files of a run that writes every piece on the main
// thread (where no thread can start), over every line kind, across the pieces it
// goes in, with every option set; it never reads past a Ctrl-Z that ends the text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "faults/log_bytes.h"
#include "faults/shim.h"
#include "support/process.h"

namespace {

using faults::dir_state;
using test_support::scratch_dir;
using test_support::write_file;

class Converter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!faults::shim_available()) GTEST_SKIP() << "the fault shim cannot take part in this build";
  }
};

std::string without_crs(const std::string& log) {
  std::string out;
  for (char c : log)
    if (c != '\r') out += c;
  return out;
}

// The converter's calls in a trace: those of the other thread, by name.
int thread_calls(const std::string& trace_path, const std::string& call) {
  std::ifstream in(trace_path);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != 't') continue;
    std::istringstream words(line);
    std::string number, c;
    words >> number >> c;
    if (c == call) ++count;
  }
  return count;
}

struct outcome {
  int status;
  std::string err;
  dir_state files;
};

outcome run_on(const std::string& log, const std::vector<std::string>& options, const std::string& always,
               const std::string& trace) {
  scratch_dir dir;
  write_file(dir.file(faults::log_name), log);
  std::map<std::string, std::string> knobs;
  if (!always.empty()) knobs["LETSEL_FAULT_ALWAYS"] = always;
  if (!trace.empty()) knobs["LETSEL_FAULT_TRACE"] = trace;
  test_support::run_options o;
  o.directory = dir.path;
  o.env = faults::shim_env(knobs);
  std::vector<std::string> args = options;
  args.emplace_back(faults::log_name);
  const auto r = test_support::run_letsel(args, o);
  return {r.status, r.err, faults::read_state(dir.path)};
}

constexpr size_t piece = 1 << 20;  // the converter's reads go a piece at a time

TEST_F(Converter, MakesTheBytesThatWritingEveryPieceMakes) {
  const std::string crlf = faults::sample_log(50000, 3);  // some 3.5 pieces
  const std::string lf = without_crs(crlf);
  ASSERT_GT(lf.size(), 3 * piece);
  std::string lone_crs, cr_cr_lf;
  for (size_t i = 0, line = 0; i < lf.size(); ++i) {
    if (lf[i] == '\n') {
      line = 0;
      cr_cr_lf += "\r\r";
    } else if (++line == 7) {
      lone_crs += '\r';
    }
    lone_crs += lf[i];
    cr_cr_lf += lf[i];
  }
  // A Ctrl-Z halfway through the second piece, and a tail of several pieces
  // behind it that must never be read.
  const size_t half = lf.find('\n', piece + piece / 2) + 1;
  const std::string tail = std::string(piece, '\r') + crlf + std::string(piece, '\n');
  // NUL bytes in the time field of every 97th line, an ordinary character there.
  std::string with_nuls = lf;
  for (size_t at = 0, line = 0; at < with_nuls.size(); at = with_nuls.find('\n', at) + 1, ++line)
    if (line % 97 == 1 && with_nuls[at] == '0') with_nuls[at + 1] = '\0';
  struct Case {
    const char* name;
    std::string log;
    bool tail = false;  // a tail after a Ctrl-Z, which the converter must not read
  };
  const Case cases[] = {
      {"LF line ends", lf},
      {"lone CRs in every line", lone_crs},
      {"CR CR LF line ends", cr_cr_lf},
      {"CR LF, then LF from the second piece on", crlf.substr(0, crlf.find('\n', piece + 77) + 1) + lf},
      {"a Ctrl-Z after a line end, a long tail", lf.substr(0, half) + "\x1a" + tail, true},
      {"a Ctrl-Z inside a line, a long tail", lf.substr(0, half) + "m a mode line cut short\x1a" + tail, true},
      {"a CR before a Ctrl-Z", lf.substr(0, half) + "\r\x1a" + tail, true},
      {"CRs at the end", lf + std::string(5000, '\r')},
      {"no line end at the end", lf.substr(0, lf.size() - 1)},
      {"NUL bytes", with_nuls},
  };
  const std::vector<std::vector<std::string>> option_sets = {{}, {"-A"}, {"-RC\"CLC#C$C1C2"}};
  for (const Case& c : cases) {
    for (const auto& options : option_sets) {
      scratch_dir work;
      const std::string what = std::string(c.name) + (options.empty() ? "" : ", " + options[0]);
      const outcome converted = run_on(c.log, options, "", work.file("trace"));
      const outcome written = run_on(c.log, options, "pthread_create:11", "");
      EXPECT_EQ(converted.status, 0) << what << ": " << converted.err;
      EXPECT_EQ(written.status, 0) << what << ": " << written.err;
      EXPECT_TRUE(converted.files == written.files)
          << what << ": converted " << faults::describe(converted.files, c.log, written.files.log);
      EXPECT_TRUE(converted.files.backup == c.log) << what;
      const int reads = thread_calls(work.file("trace"), "pread");
      EXPECT_GT(reads, 0) << what << ": the converter did not run";
      if (c.tail) {
        // The tail costs not one read: the converter reads as much of the log as
        // of the log cut just after its Ctrl-Z.
        const std::string text = c.log.substr(0, c.log.find('\x1a') + 1);
        const outcome cut = run_on(text, options, "", work.file("trace without the tail"));
        EXPECT_EQ(cut.status, 0) << what << ": " << cut.err;
        EXPECT_EQ(reads, thread_calls(work.file("trace without the tail"), "pread")) << what << ": read past the Ctrl-Z";
      }
      // Written at the end of the reading, the data is synced on the thread.
      EXPECT_EQ(thread_calls(work.file("trace"), "fsync"), 1) << what;
    }
  }
}

// Reads and writes that move fewer bytes than asked for are carried on, on the
// converter's thread as on the main one.
TEST_F(Converter, ShortReadsAndWritesAreCarriedOn) {
  const std::string lf = without_crs(faults::sample_log(2000, 8));
  const outcome want = run_on(lf, {}, "pthread_create:11", "");
  ASSERT_EQ(want.status, 0) << want.err;
  for (const char* cap : {"1", "255", "4097"}) {
    scratch_dir dir, work;
    write_file(dir.file(faults::log_name), lf);
    test_support::run_options o;
    o.directory = dir.path;
    o.env = faults::shim_env({{"LETSEL_FAULT_CAP", cap}, {"LETSEL_FAULT_TRACE", work.file("trace")}});
    const auto r = test_support::run_letsel({faults::log_name}, o);
    EXPECT_EQ(r.status, 0) << cap << ": " << r.err;
    EXPECT_TRUE(faults::read_state(dir.path) == want.files) << "at most " << cap << " bytes a call";
    EXPECT_GT(thread_calls(work.file("trace"), "pread"), 1) << cap;
  }
}

}  // namespace
