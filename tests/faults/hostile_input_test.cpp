// Hostile input, end to end: logs and command lines no user means to give. Each
// run either completes, with the new log a rewrite of the old one and the old one
// kept as the backup, or ends with a table code and every file as it was; none
// crashes, hangs or loses a byte.
#include <gtest/gtest.h>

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

constexpr int runs = 0;     // the run must complete
constexpr int either = -1;  // completing and a table code are both sound

struct hostile_case {
  std::string name;
  std::string log;
  std::vector<std::string> args;
  int want;  // runs, either, or the table code the run must end with
  bool all_bands = false;
};

std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// Data lines whose every byte outside the frequency field is random, the line
// feed excepted.
std::string random_fields(int lines, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out;
  for (int i = 0; i < lines; ++i) {
    std::string line(57, ' ');
    for (char& c : line) {
      c = static_cast<char>(random() & 0xFF);
      if (c == '\n' || c == '\r' || c == 0x1A) c = 'x';
    }
    if (line[0] == 'm') line[0] = 'M';
    out += line + "14 " + std::string(1, static_cast<char>('A' + i % 26)) + "\r\n";
  }
  return out;
}

// One line of size bytes without a line feed, cut by the reader into pieces of
// 255 that are each a data line of band 14.
std::string long_line_of_entries(size_t size) {
  std::string unit = faults::data_line("JA1XYZ", "14");
  unit.resize(255, '-');
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  out.resize(size - size % unit.size());
  return out;
}

std::string high_byte_calls() {
  std::string out;
  for (int i = 0; i < 200; ++i) {
    std::string call = "J";
    call += static_cast<char>(0x80 + i % 128);
    call += static_cast<char>(0xFF - i % 64);
    call += static_cast<char>(0x80 + (i * 7) % 128);
    if (i % 3 == 0) call = "JA" + std::to_string(i % 10) + "AB";
    out += faults::data_line(call, "7") + "\r\n";
  }
  return out;
}

std::string with_nuls() {
  std::string out;
  for (int i = 0; i < 100; ++i) {
    std::string call = "JA1";
    call += (i % 2 == 0) ? std::string(1, '\0') : std::string(1, static_cast<char>('A' + i % 26));
    call += static_cast<char>('A' + (i * 5) % 26);
    std::string line = faults::data_line(call, "21");
    line[2] = '\0';
    line[45] = '\0';
    out += line + std::string("\0;\r\n", 4);
  }
  return out;
}

std::string one_band(int lines) {
  std::string out;
  out.reserve(static_cast<size_t>(lines) * 68);
  std::string line = faults::data_line("JA1AAA", "14") + "\r\n";
  for (int i = 0; i < lines; ++i) {
    line[16] = static_cast<char>('A' + i % 26);
    line[17] = static_cast<char>('A' + (i / 26) % 26);
    line[18] = static_cast<char>('A' + (i / 676) % 26);
    out += line;
  }
  return out;
}

std::vector<hostile_case> cases() {
  const std::string small = faults::sample_log(30, 9);
  std::vector<hostile_case> c = {
      {"empty file", "", {}, runs},
      {"only CRs", std::string(10000, '\r'), {}, runs},
      {"only line feeds", std::string(1000, '\n'), {}, 21},
      {"only NULs", std::string(1000, '\0'), {}, 22},
      {"NULs within lines", with_nuls(), {}, runs},
      {"bytes from 0x80 up in the callsigns", high_byte_calls(), {}, runs},
      {"random bytes outside the frequency field", random_fields(3000, 4), {}, runs},
      {"10 MB line without line feed, no band", std::string(10u << 20, 'x'), {}, 22},
      {"10 MB line without line feed, all mode", std::string(10u << 20, 'm'), {}, runs},
      {"10 MB line without line feed, an entry per piece", long_line_of_entries(10u << 20), {}, runs},
      {"a million lines over one band", one_band(1000000), {}, runs},
      {"a million lines over one band, whole log", one_band(1000000), {"-A"}, runs, true},
      {"Ctrl-Z first", "\x1A" + small, {}, runs},
  };
  for (uint32_t seed = 1; seed <= 16; ++seed)
    c.push_back({"random bytes, seed " + std::to_string(seed), random_bytes(size_t{1} << (8 + seed % 9), seed), {},
                 either});

  std::vector<std::string> thousand;
  for (int i = 0; i < 999; ++i) thousand.push_back(i % 2 == 0 ? "-A" : "-W57");
  c.push_back({"a thousand arguments", small, thousand, runs, true});
  std::vector<std::string> thousand_names;
  for (int i = 0; i < 999; ++i) thousand_names.push_back('X' + std::to_string(i));
  c.push_back({"a thousand file names", small, thousand_names, runs});

  const std::string long_text(5000, 'A');
  std::string long_path;
  while (long_path.size() < 5000) long_path += "DIRECTORY/";
  c.push_back({"5,000-character file name", small, {long_text}, 13});
  c.push_back({"5,000-character directory", small, {long_path + faults::log_name}, 11});
  c.push_back({"5,000-character -R", small, {"-R" + long_text}, 14});
  c.push_back({"5,000-character -W", small, {"-W57" + long_text}, runs});
  // A long option of that length is no long option the program knows.
  c.push_back({"5,000-character --", small, {"--" + long_text}, 14});
  c.push_back({"5,000-character -A", small, {"-A" + long_text}, runs, true});
  c.push_back({"5,000-character unknown option", small, {"-Q" + long_text}, 14});
  return c;
}

TEST(HostileInput, RunsOrEndsWithATableCode) {
  int tried = 0;
  for (const hostile_case& c : cases()) {
    scratch_dir dir;
    write_file(dir.file(faults::log_name), c.log);
    std::vector<std::string> args = c.args;
    // The log's name comes last, so that it wins over file names among the
    // arguments.
    if (c.want != 11 && c.want != 13) args.push_back(faults::log_name);
    test_support::run_options o;
    o.directory = dir.path;
    o.env = {{"LC_ALL", "C"}};
    const auto r = test_support::run_letsel(args, o);
    const dir_state state = faults::read_state(dir.path);
    ++tried;
    ASSERT_FALSE(r.timed_out) << c.name;
    ASSERT_FALSE(r.killed) << c.name << " " << r.err;
    if (r.status == 0 && c.want <= 0) {
      EXPECT_EQ(r.err, "") << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_EQ(state.backup, c.log) << c.name;
      EXPECT_EQ(state.temporary, missing) << c.name;
      EXPECT_FALSE(state.other_files) << c.name;
      EXPECT_EQ(faults::rewrite_fault(c.log, state.log, c.all_bands), "") << c.name;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.name << " " << r.err;
    const int code = test_support::table_code(r.err);
    if (c.want > 0) EXPECT_EQ(code, c.want) << c.name << " " << r.err;
    else EXPECT_TRUE(c.want == either && code != -1) << c.name << " must run: " << r.err;
    EXPECT_EQ(state, (dir_state{c.log, missing, missing, false})) << c.name;
  }
  RecordProperty("hostile_inputs", tried);
  std::printf("%d hostile inputs\n", tried);
}

// Rewriting a rewritten log changes nothing more: the letters of a run do not
// change the keys of the next one, even on the hostile logs that run.
TEST(HostileInput, ASecondRunKeepsTheLetters) {
  for (const std::string& log : {high_byte_calls(), with_nuls(), one_band(20000)}) {
    scratch_dir dir;
    write_file(dir.file(faults::log_name), log);
    test_support::run_options o;
    o.directory = dir.path;
    ASSERT_EQ(test_support::run_letsel({faults::log_name}, o).status, 0);
    const dir_state first = faults::read_state(dir.path);
    ASSERT_EQ(test_support::run_letsel({faults::log_name}, o).status, 0);
    EXPECT_EQ(faults::read_state(dir.path), first);
  }
}

// Lines of many lengths around the 255-character cut, CR bytes in odd places, a
// Ctrl-Z part way: read and written a few bytes at a time, the log comes out as
// it does in whole chunks, and a log that fails, fails the same way.
TEST(HostileInput, AnyChunkingGivesTheSameLog) {
  if (!faults::shim_available()) GTEST_SKIP() << "the fault shim cannot take part in this build";
  // Every piece of 255 is a data line of its own; the last piece of a line must
  // reach past the frequency field.
  std::string unit = faults::data_line("JA1CUT", "14");
  unit.resize(255, '-');
  std::string log;
  for (size_t length : {59, 80, 81, 253, 254, 315, 400, 509, 570, 764}) {
    std::string line;
    while (line.size() < length) line += unit;
    line.resize(length);
    log += line + "\n";
    log += "\r\r" + faults::data_line("JR" + std::to_string(length % 7) + "CRS", "7") + "\r\n";
  }
  struct chunk_case {
    std::string input;
    int code;  // 0 for a run that completes
  };
  const chunk_case inputs[] = {
      {log, 0},
      {log + "\x1A" + faults::sample_log(5, 1), 0},
      {log + unit + "\r\n" + log, 21},  // a line of exactly 255: its line feed is a piece of its own
  };
  for (const auto& [input, code] : inputs) {
    scratch_dir whole;
    write_file(whole.file(faults::log_name), input);
    test_support::run_options o;
    o.directory = whole.path;
    o.env = {{"LC_ALL", "C"}};
    const auto r = test_support::run_letsel({faults::log_name}, o);
    const dir_state want = faults::read_state(whole.path);
    if (code == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(faults::rewrite_fault(input, want.log, false), "");
    } else {
      EXPECT_EQ(test_support::table_code(r.err), code) << r.err;
    }
    // Read by reads of the capped size.
    for (int cap : {1, 2, 3, 254, 255, 256, 257}) {
      scratch_dir dir;
      write_file(dir.file(faults::log_name), input);
      o.directory = dir.path;
      o.env = faults::shim_env({{"LETSEL_FAULT_CAP", std::to_string(cap)}});
      const auto capped = test_support::run_letsel({faults::log_name}, o);
      const std::string what = std::to_string(cap) + " bytes a call";
      EXPECT_EQ(capped.status, r.status) << what << ": " << capped.err;
      EXPECT_EQ(capped.err, r.err) << what;
      EXPECT_EQ(faults::read_state(dir.path), want) << what;
    }
  }
}

}  // namespace
