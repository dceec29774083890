#include "logfile/log_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "logfile/log_entry.h"
#include "base/file_io.h"
#include "run/run.h"
#include "base/settings.h"
#include "run/command_line.h"
#include "support/memory_run_test.h"
#include "support/captured_output.h"
#include "support/log_lines.h"
#include "support/entries.h"
#include "support/memory_io.h"

namespace {

using test_support::failure_code;
using test_support::fs;

std::string padded(std::string_view text, size_t width) {
  std::string s(text);
  s.resize(width, ' ');
  return s;
}

// A data line of the narrow layout, as a logging program writes it: time, the
// callsign at 13, the report at 40, the received number before 55, the letter
// column 56, and field from the frequency column 57 on. No line feed.
std::string narrow(std::string_view call, std::string_view field = "  21  CW") {
  return test_support::data_line(
      {.call = std::string(call), .report = "599 001", .number = "  625", .field = std::string(field)});
}

// The same in the wide layout: report at 61, number before 97, frequency at 99.
std::string wide(std::string_view call, std::string_view field = "  21  CW") {
  return test_support::data_line({.call = std::string(call),
                                  .report = "599 001",
                                  .number = "  625",
                                  .field = std::string(field),
                                  .wide = true});
}

const std::string long_mode = padded("m wide layout", 80) + "\n";  // 81 with its LF

std::string shown_key(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '\n') out += "\\n";
    else if (c == '\0') out += "\\0";
    else out += c;
  }
  return out;
}

// The letters an entry keeps of a key: each byte once, from the first
// specifier's character on (the key lists it last).
std::string letters_of_key(std::string_view key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i)
    if (letter_index(key[i]) >= 0 && key.substr(0, i).find(key[i]) == std::string_view::npos)
      out.insert(out.begin(), letter_char(letter_index(key[i])));
  return out;
}

std::string letters_kept(entry_ref e) {
  std::string out;
  const entry_record r = record_at(e);
  for (int i = 0; i < record_slots; ++i)
    if (slot_letter(r, i) != no_letter) out += letter_char(static_cast<int>(slot_letter(r, i)));
  return out;
}

// The entries read, in file order: band name, a colon and the key as the reader
// handed it to new_log_entry. On the way, checks that the entries kept are these,
// in file order, with their bands and the letters of their keys.
std::string entries_read() {
  const std::vector<entry_ref> kept = test_support::entries_in_file_order();
  EXPECT_EQ(kept.size(), test_support::keys_seen.size());
  std::string out;
  for (size_t i = 0; i < test_support::keys_seen.size(); ++i) {
    const test_support::key_seen& k = test_support::keys_seen[i];
    if (!out.empty()) out += ' ';
    out += std::string(band_table[k.band]) + ":" + shown_key(k.key);
    EXPECT_EQ(k.key.size(), settings.key_length) << "entry " << i;
    if (i >= kept.size()) continue;
    EXPECT_EQ(kept[i].band, k.band) << "entry " << i;
    EXPECT_EQ(letters_kept(kept[i]), letters_of_key(k.key)) << "entry " << i;
  }
  return out;
}

struct LogReaderTest : test_support::memory_run_test {
  test_support::watching_keys watch;

  // Reads bytes as the log, in reads of a few bytes; the failure code, 0 for
  // none.
  int read_text(const std::string& bytes) {
    release_run();
    test_support::keys_seen.clear();
    test_support::install_memory_io();
    fs.files["LOG.TXT"].bytes = bytes;
    fs.read_size = 5;
    return failure_code([] { read_log("LOG.TXT"); });
  }
};

struct Case {
  const char* name;
  std::string log;
  int code;
  const char* entries;  // checked when code is 0
};

// The log gives the entries, or fails with the code, of the case.
void expect_read(LogReaderTest& t, const Case& c) {
  reset_settings();
  const int code = t.read_text(c.log);
  EXPECT_EQ(code, c.code) << c.name;
  if (c.code == 0 && code == 0) {
    EXPECT_EQ(entries_read(), c.entries) << c.name;
  }
}

TEST_F(LogReaderTest, FrequencyField) {
  const Case cases[] = {
      {"14", narrow("DU3T", "14") + "\n", 0, "14:T3"},
      {"  144MHz", narrow("DU3T", "  144MHz") + "\n", 0, "144:T3"},
      {"   7  CW", narrow("DU3T", "   7  CW") + "\n", 0, "7:T3"},
      {" 1.9", narrow("DU3T", " 1.9") + "\n", 0, "1.9:T3"},
      {"3.5", narrow("DU3T", "3.5") + "\n", 0, "3.5:T3"},
      {"5600 at the end of the file", narrow("DU3T", "5600"), 0, "5600:T3"},
      {"2400/SSB", narrow("DU3T", "2400/SSB") + "\n", 0, "2400:T3"},
      {"1200", narrow("DU3T", "1200") + "\n", 0, "1200:T3"},
      {"430", narrow("DU3T", "430 ") + "\n", 0, "430:T3"},
      {"14.0", narrow("DU3T", "14.0") + "\n", 22, ""},
      {"145", narrow("DU3T", "145") + "\n", 22, ""},
      {"7.0", narrow("DU3T", "7.0") + "\n", 22, ""},
      {"1200.00", narrow("DU3T", "1200.00") + "\n", 22, ""},
      {"50.", narrow("DU3T", "50.") + "\n", 22, ""},
      {".9", narrow("DU3T", ".9") + "\n", 22, ""},
      {"021", narrow("DU3T", "021") + "\n", 22, ""},
      {"a tab is no blank", narrow("DU3T", "\t21") + "\n", 22, ""},
      {"blanks only", narrow("DU3T", "     CW") + "\n", 22, ""},
      {"MHz", narrow("DU3T", "MHz") + "\n", 22, ""},
  };
  for (const Case& c : cases) expect_read(*this, c);
}

TEST_F(LogReaderTest, LineLengthAgainstTheFrequencyColumn) {
  const std::string line57 = narrow("DU3T", "");  // 57 characters
  const std::string line99 = wide("DU3T", "");    // 99 characters
  ASSERT_EQ(line57.size(), 57u);
  ASSERT_EQ(line99.size(), 99u);
  const Case cases[] = {
      {"58 with its LF: the LF is the field", line57 + "\n", 22, ""},
      {"57 with its LF", line57.substr(0, 56) + "\n", 21, ""},
      {"58 without LF", line57 + "7", 0, "7:T3"},
      {"57 without LF", line57, 21, ""},
      {"empty line", "\n", 21, ""},
      {"empty line between data lines", narrow("DU3T") + "\n\n" + narrow("VC7X") + "\n", 21, ""},
      {"short line with a good band still too short", "   21\n", 21, ""},
      {"wide: 100 with its LF", long_mode + line99 + "\n", 22, ""},
      {"wide: 99 with its LF", long_mode + line99.substr(0, 98) + "\n", 21, ""},
      {"wide: 100 without LF", long_mode + line99 + "7", 0, "7:T3"},
      // The first bad line decides.
      {"too short, then no band", "x\n" + narrow("DU3T", "145") + "\n", 21, ""},
      {"no band, then too short", narrow("DU3T", "145") + "\nx\n", 22, ""},
  };
  for (const Case& c : cases) expect_read(*this, c);
}

TEST_F(LogReaderTest, ModeLinesAndTheLayoutSwitch) {
  const Case cases[] = {
      {"mode lines only", "m one\nm two\n" + long_mode, 0, ""},
      {"empty log", "", 0, ""},
      {"short mode line", "m\n" + narrow("DU3T") + "\n", 0, "21:T3"},
      {"narrow, long mode line, wide",
       narrow("DU3T") + "\n" + long_mode + wide("VC7X", "   7") + "\n", 0, "21:T3 7:X7"},
      {"long mode line, then narrow", long_mode + narrow("DU3T") + "\n", 21, ""},
      {"wide before the long mode line", wide("VC7X") + "\n" + long_mode, 22, ""},
      {"nothing switches back", long_mode + "m\n" + narrow("DU3T") + "\n", 21, ""},
      {"80 with its LF does not switch", padded("m", 79) + "\n" + narrow("DU3T") + "\n", 0,
       "21:T3"},
      {"81 without LF switches", padded("m", 81) + "\n" + narrow("DU3T") + "\n", 21, ""},
      {"81 with its LF switches", padded("m", 80) + "\n" + wide("DU3T") + "\n", 0, "21:T3"},
      {"\"M\" starts a data line", 'M' + narrow("DU3T").substr(1) + "\n", 0, "21:T3"},
      {"short \"M\" line", "M\n", 21, ""},
      {"long \"M\" line does not switch",
       padded('M' + narrow("DU3T").substr(1), 90) + "\n" + narrow("VC7X") + "\n", 0,
       "21:T3 21:X7"},
      {"\"m\" only at the first position", " m\n", 21, ""},
  };
  for (const Case& c : cases) expect_read(*this, c);
}

TEST_F(LogReaderTest, LayoutSwitchMovesNAndMSpecifiers) {
  // Key N1 then M1: the report's first digit and the received number's first.
  parse_argument("-RN1M1");
  const std::string log = narrow("DU3T", "  21") + "\n" + long_mode +
                          wide("VC7X", "   7") + "\n" + "m\n" + wide("BA2BA", "  14") + "\n";
  fs.files["LOG.TXT"].bytes = log;
  const column_layout* layout_at_end = nullptr;
  EXPECT_EQ(failure_code([&] { layout_at_end = read_log("LOG.TXT"); }), 0);
  EXPECT_EQ(entries_read(), "21:65 7:65 14:65");
  EXPECT_EQ(layout_at_end, &wide_layout);
}

TEST_F(LogReaderTest, LongLinesAreReadInPieces) {
  const std::string a = narrow("DU3T"), b = narrow("VC7X", "   7"), c = narrow("BA2BA", "  14");
  const Case cases[] = {
      {"254 with its LF", padded(a, 254) + "\n", 0, "21:T3"},
      // The line feed is a piece of its own: an empty data line.
      {"255 with its LF", padded(a, 255) + "\n", 21, ""},
      {"255 without LF", padded(a, 255), 0, "21:T3"},
      {"300: its last 45 are a line too short", padded(a, 300) + "\n", 21, ""},
      {"300 whose piece after 255 is a mode line", padded(a, 255) + padded("m", 45) + "\n", 0,
       "21:T3"},
      {"600 in three data pieces", padded(a, 255) + padded(b, 255) + padded(c, 90) + "\n", 0,
       "21:T3 7:X7 14:AB"},
      {"long mode line: the rest is a data line", padded("m", 300) + "\n" + wide("DU3T") + "\n",
       21, ""},
      {"long mode line in two mode pieces",
       padded("m", 255) + padded("m", 45) + "\n" + wide("DU3T") + "\n", 0, "21:T3"},
  };
  for (const Case& c : cases) expect_read(*this, c);
}

TEST_F(LogReaderTest, KeysFromTheKeySpecifiers) {
  struct KeyCase {
    const char* options;
    std::string line;
    const char* key;
  };
  const std::string a = narrow("DU3T");  // 65 characters, then the LF at 65
  std::string blank_first = a;
  blank_first[0] = ' ';
  const KeyCase cases[] = {
      {"", a, "T3"},  // the default: last, then second-to-last of the callsign
      {"-RC\"CL", a, "T3"},
      {"-RC1C2C3", a, "3UD"},
      {"-RC1C2C3C4C5C6", a, "  T3UD"},
      {"-R", a, ""},
      {"-R01", a, "0"},
      {"-R0L", blank_first, " "},  // before the line's start
      {"-R66", a, "\\n"},          // the line feed is within the line
      {"-R67", a, " "},            // at the line's end
      {"-R99C1", a, "D "},         // past the line's end
      {"-RM1ML", a, "56"},
      {"-RN1N0", a, " 5"},
      {"-RC@", a, " "},
  };
  for (const KeyCase& c : cases) {
    reset_settings();
    if (c.options[0] != '\0') parse_argument(c.options);
    EXPECT_EQ(read_text(c.line + "\n"), 0) << c.options;
    EXPECT_EQ(entries_read(), std::string("21:") + c.key) << c.options;
  }

  // A key position past a short line is a blank, whatever longer line came before.
  reset_settings();
  parse_argument("-R99");
  std::string long_line = padded(a, 120);
  long_line[98] = 'Q';
  EXPECT_EQ(read_text(long_line + "\n" + a + "\n"), 0);
  EXPECT_EQ(entries_read(), "21:Q 21: ");
}

TEST_F(LogReaderTest, CountsTheBandsInFileOrder) {
  const std::string log = "m\n" + narrow("DU3T") + "\n" + narrow("RL2A") + "\n" +
                          narrow("VC7X", "   7") + "\n" + narrow("HB9X", "1200") + "\n" +
                          narrow("HG7T") + "\n" + narrow("JH8FIH", " 3.5") + "\n";
  ASSERT_EQ(read_text(log), 0);
  EXPECT_EQ(entries_read(), "21:T3 21:A2 7:X7 1200:X9 21:T7 3.5:HI");
  const uint32_t want[band_total] = {0, 1, 1, 0, 3, 0, 0, 0, 0, 1, 0, 0};
  for (int b = 0; b < band_total; ++b) EXPECT_EQ(band_count[b], want[b]) << band_table[b];
  // Each band holds its entries in file order.
  std::string chain;
  for (uint32_t i = 0; i < band_count[4]; ++i) chain += letters_kept(entry_ref{4, i}) + " ";
  EXPECT_EQ(chain, "T A T ");
  // In file order, each entry is the next of its band; the first of a band is its
  // first entry in file order.
  const std::vector<entry_ref> want_order = {{4, 0}, {4, 1}, {2, 0}, {9, 0}, {4, 2}, {1, 0}};
  EXPECT_EQ(test_support::entries_in_file_order(), want_order);
}

// Past a batch of lines, a word of line bands, a block of each band's records and
// one of the line bands, with mode lines between: every entry in file order, with
// its band and the letters of its key, read as a run reads and as a dry run does,
// which takes every line the full way.
TEST_F(LogReaderTest, EntriesPastEveryBatchAndBlockInFileOrder) {
  const char* const fields[] = {"   7  CW", " 3.5  CW", "  14  CW", "  28  CW", " 144  CW"};
  const char* const bands[] = {"7", "3.5", "14", "28", "144"};
  const std::string characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij0123456789";
  std::string log;
  std::string want;
  const size_t lines = (size_t{1} << 17) + 300;
  for (size_t i = 0; i < lines; ++i) {
    if (i % 997 == 0) log += "m mode\n";
    const char last = characters[i % characters.size()];
    const char before = characters[(i / 7) % characters.size()];
    // Most lines on one band, so that it fills blocks of either width.
    const bool other = i % 3 == 0;
    log += narrow(std::string("DL1") + before + last, other ? fields[(i / 3) % 5] : "  21  CW") + "\n";
    if (!want.empty()) want += ' ';
    want += std::string(other ? bands[(i / 3) % 5] : "21") + ":" + last + before;
  }
  const line_observer each_line{[](const log_line&, void*) {}, nullptr};
  for (const char* options : {"", "-RC1C2C3C4C5C6"}) {
    for (const line_observer* observer : {static_cast<const line_observer*>(nullptr), &each_line}) {
      const std::string what = std::string(options) + (observer != nullptr ? ", observed" : "");
      reset_settings();
      if (options[0] != '\0') parse_argument(options);
      release_run();
      test_support::keys_seen.clear();
      test_support::install_memory_io();
      fs.files["LOG.TXT"].bytes = log;
      ASSERT_EQ(failure_code([&] { read_log("LOG.TXT", nullptr, observer); }), 0) << what;
      ASSERT_EQ(entry_total, lines) << what;
      const std::string read = entries_read();
      if (options[0] == '\0') {
        EXPECT_TRUE(read == want) << what;
      }
    }
  }
}

std::string fixture_path(const char* name) {
  return std::string(LETSEL_FIXTURES) + "/logfile/" + name;
}

TEST_F(LogReaderTest, FixturesWhereTheBytesMatter) {
  test_support::uninstall_memory_io();
  struct FixtureCase {
    const char* file;
    const char* entries;
  };
  const FixtureCase cases[] = {
      {"crlf.txt", "21:T3 7:X7 14:AB"},
      {"no_last_lf.txt", "21:T3 7:X7 14:AB"},
      // The short line and the 3.5 entry after the Ctrl-Z are never read.
      {"ctrl_z.txt", "21:T3 7:X7"},
      // A NUL neither ends the callsign nor the line before the frequency field.
      {"nul.txt", "21:T3 3.5:HI 14:AB"},
  };
  for (const FixtureCase& c : cases) {
    release_run();
    test_support::keys_seen.clear();
    reset_settings();
    const std::string path = fixture_path(c.file);
    EXPECT_EQ(failure_code([&] { read_log(path.c_str()); }), 0) << c.file;
    EXPECT_EQ(entries_read(), c.entries) << c.file;
  }
}

TEST_F(LogReaderTest, ReadsARealContestLog) {
  // Every fifth contact of a CQ WPX CW log, in CR LF lines; one callsign,
  // "FW/AA7JV/M", has its word end at the first slash.
  test_support::uninstall_memory_io();
  const std::string path = fixture_path("contest.txt");
  ASSERT_EQ(failure_code([&] { read_log(path.c_str()); }), 0);
  std::string keys;
  for (const test_support::key_seen& k : test_support::keys_seen) keys += k.key + " ";
  EXPECT_EQ(entry_total, test_support::keys_seen.size());
  EXPECT_EQ(keys,
            "T3 X7 FW OG T7 T5 O9 Q4 A7 PO T3 WG YH WU WQ RZ X2 OG ZT VT WP JR W6 BV IJ DG VC FO "
            "ZD QA WF ");
  const uint32_t want[band_total] = {0, 1, 14, 2, 10, 4, 0, 0, 0, 0, 0, 0};
  for (int b = 0; b < band_total; ++b) EXPECT_EQ(band_count[b], want[b]) << band_table[b];
}

TEST_F(LogReaderTest, NulIsAnOrdinaryCharacter) {
  parse_argument("-RC1C2C3C4C5");
  std::string line = narrow(std::string("DU3\0T", 5));
  ASSERT_EQ(read_text(line + "\n"), 0);
  EXPECT_EQ(entries_read(), "21:T\\03UD");
}

TEST_F(LogReaderTest, LogThatCannotBeOpened) {
  // In memory: no such file.
  EXPECT_EQ(failure_code([] { read_log("LOG.TXT"); }), 11);
  EXPECT_EQ(entry_total, 0u);

  // On the real file system: a missing name and a directory.
  test_support::uninstall_memory_io();
  std::string dir = (std::filesystem::temp_directory_path() / "letsel-reader-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string missing = dir + "/LOG.TXT";
  EXPECT_EQ(failure_code([&] { read_log(missing.c_str()); }), 11) << "missing";
  EXPECT_EQ(failure_code([&] { read_log(dir.c_str()); }), 11) << "directory";
  const std::string dir_link = dir + "/DIR.TXT";
  std::filesystem::create_directory_symlink(dir, dir_link);
  EXPECT_EQ(failure_code([&] { read_log(dir_link.c_str()); }), 11) << "link to a directory";
  // A FIFO is no file to read a log from; the open must not wait for a writer.
  const std::string fifo = dir + "/FIFO.TXT";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(failure_code([&] { read_log(fifo.c_str()); }), 11) << "FIFO";
  std::filesystem::remove_all(dir);
}

TEST_F(LogReaderTest, LogCutShortUnderTheReaderIsAChangeNotABadLine) {
  // Another program cuts the log short while it is read: the line where the file
  // now ends reads as too short, or with a frequency field that names no band,
  // and the run reports the change (code 5) rather than that line (21, 22). A
  // log that stays as it was keeps its line's code.
  const std::string first = narrow("DU3T") + "\n";
  const std::string second = narrow("VC7X", "   7  CW");
  const std::string log = "m\n" + first + second + "\n";
  struct cut_case {
    const char* name;
    size_t keep;     // the bytes the file keeps, 0 for a file left alone
    int unchanged;   // the code without the cut
  };
  const std::string bad_band = "m\n" + first + narrow("VC7X", "   8  CW") + "\n";
  for (const auto& [name, bytes, keep, unchanged] :
       {std::tuple{"cut in the second line's callsign", log, size_t{2} + first.size() + 16, 0},
        std::tuple{"cut in its frequency field", log, size_t{2} + first.size() + 58, 0},
        std::tuple{"a bad band, the file left alone", bad_band, size_t{0}, 22}}) {
    release_run();
    test_support::keys_seen.clear();
    test_support::install_memory_io();
    fs.files["LOG.TXT"].bytes = bytes;
    fs.read_size = 8;
    uint32_t reads = 0;
    const size_t cut_to = keep;
    fs.before_every = [&reads, cut_to](test_support::io_call call) {
      if (call != test_support::io_call::read || ++reads != 2 || cut_to == 0) return;
      test_support::memory_file& f = fs.files["LOG.TXT"];
      f.bytes.resize(cut_to);
      ++f.changes;
    };
    EXPECT_EQ(failure_code([] { read_log("LOG.TXT"); }), keep != 0 ? 5 : unchanged) << name;
    fs.before_every = nullptr;
  }
}

TEST_F(LogReaderTest, ReadErrorEndsWithCode10) {
  // Wherever the failing read falls (between lines, in a callsign, in the
  // frequency field), the run ends with the read error, never a format error.
  const std::string log = "m\n" + narrow("DU3T") + "\n" + narrow("VC7X", "   7") + "\n";
  const auto reads = static_cast<uint32_t>((log.size() + 4) / 5);
  for (uint32_t failing = 1; failing <= reads; ++failing) {
    release_run();
    test_support::install_memory_io();
    fs.files["LOG.TXT"].bytes = log;
    fs.read_size = 5;
    fs.fail_at[static_cast<int>(test_support::io_call::read)] = failing;
    EXPECT_EQ(failure_code([] { read_log("LOG.TXT"); }), 10) << "read " << failing;
  }
  // A failure on the read that finds the end of the file is one too.
  release_run();
  test_support::install_memory_io();
  fs.files["LOG.TXT"].bytes = log;
  fs.read_size = 5;
  fs.fail_at[static_cast<int>(test_support::io_call::read)] = reads + 1;
  EXPECT_EQ(failure_code([] { read_log("LOG.TXT"); }), 10) << "the read at the end";
}

}  // namespace
