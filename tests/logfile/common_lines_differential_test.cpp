// The common lines taken in batches against the full way of the walk: every line,
// every piece and everything the text input tells at each line must be the same,
// whichever way the common lines go (in batches, by read_piece one at a time, or
// the full way), whichever scan finds their ends, by reads of any size,
// under every set of options the benchmark runs and a few more. A whole run must
// leave the same files either way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/line_scan.h"
#include "logfile/log_walk.h"
#include "logfile/text_file.h"
#include "run/command_line.h"
#include "run/run.h"
#include "support/bytes.h"
#include "support/captured_output.h"
#include "support/log_lines.h"
#include "support/memory_io.h"
#include "support/memory_run_test.h"

namespace {

using test_support::fs;

using test_support::shown;

// A line as one string: every field of every piece, and what the text input
// tells while the line is in hand.
std::string record_of(const log_line& l, bool entries, const text_input& reader) {
  std::ostringstream s;
  s << l.number << " [" << shown(l.text) << "] end " << text_input_end(reader) << " bytes " << text_input_bytes(reader)
    << " raw " << last_piece_as_raw(reader);
  // Whether the text ahead is the file's own bytes, asked as the new log asks it,
  // right after such a line: at each of the first hundred lines, then at
  // every few, as each asking reads all of the buffered text ahead.
  if (last_piece_as_raw(reader) && (l.number < 100 || l.number % 61 == 1))
    s << " ahead raw " << text_ahead_as_raw(reader);
  for (size_t i = 0; i < l.piece_count; ++i) {
    const line_piece& p = l.pieces[i];
    s << " | [" << shown(p.text) << "] at " << p.column << " raw " << p.as_raw;
    if (p.mode_line) {
      s << " mode switch " << p.switches_layout;
      if (p.switches_layout) s << " after data " << p.after_data << " moves " << p.moves_write_positions;
      continue;
    }
    s << " layout " << p.layout->frequency_column << " write " << p.write_pos << " error "
      << static_cast<int>(p.error);
    if (!entries) continue;
    s << " band " << static_cast<int>(p.band) << " key";
    for (int k = 0; k < settings.key_length; ++k)
      s << " " << p.key_positions[k] << ":" << shown(std::string_view(&p.entry_key[k], 1));
  }
  return s.str();
}

struct way {
  common_way lines;
  scan_kind scan;
  size_t read_size;     // the most one read of the file gives
  uint32_t stop_every;  // the walk stops after so many lines and is called again; 0 never
};

std::string named(const way& w) {
  const char* lines[] = {"batched", "by piece", "full"};
  const char* scans[] = {"plain", "sse2", "avx2"};
  return std::string(lines[static_cast<int>(w.lines)]) + ", " + scans[static_cast<int>(w.scan)] +
         ", by reads of " + std::to_string(w.read_size) +
         (w.stop_every != 0 ? ", stopping every " + std::to_string(w.stop_every) : "");
}

struct walk_kind {
  bool entries;
  const column_layout* write_layout;
};

// Every line of bytes walked the given way, and what the input tells at the end.
std::vector<std::string> walk_records(const std::string& bytes, const way& w, const walk_kind& kind) {
  test_support::install_memory_io();
  fs.files["LOG.TXT"].bytes = bytes;
  fs.read_size = w.read_size;
  const scan_kind best = line_scan_kind();
  const common_way way_before = common_line_way;
  common_line_way = w.lines;
  EXPECT_TRUE(use_line_scan(w.scan));
  file_stamp stamp;
  const int handle = io->open_read("LOG.TXT", &stamp);
  EXPECT_GE(handle, 0);
  walk_options options;
  options.entries = kind.entries;
  options.write_layout = kind.write_layout;
  log_walk walk;
  EXPECT_TRUE(start_walk(walk, handle, stamp.size, options));
  std::vector<std::string> records;
  uint32_t since_stop = 0;
  bool stopped = false;
  do {
    stopped = false;
    walk_log(walk, [&](const log_line& l) {
      records.push_back(record_of(l, kind.entries, walk.input));
      if (w.stop_every != 0 && ++since_stop % w.stop_every == 0) {
        stopped = true;
        return false;
      }
      return true;
    });
  } while (stopped);
  records.push_back("text ends: end " + std::to_string(text_input_end(walk.input)) + " bytes " +
                    std::to_string(text_input_bytes(walk.input)) + " cut " + std::to_string(text_ended_at_ctrl_z(walk.input)) + " failed " +
                    std::to_string(text_input_failed(walk.input)));
  close_text_input(walk.input);
  common_line_way = way_before;
  use_line_scan(best);
  return records;
}

std::vector<scan_kind> scans_here() {
  std::vector<scan_kind> kinds;
  for (const scan_kind k : {scan_kind::plain, scan_kind::sse2, scan_kind::avx2})
    if (line_scan_available(k)) kinds.push_back(k);
  return kinds;
}

// The first record where got differs from want, or empty.
std::string first_difference(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  for (size_t i = 0; i < want.size() || i < got.size(); ++i) {
    const std::string a = i < want.size() ? want[i] : "(none)";
    const std::string b = i < got.size() ? got[i] : "(none)";
    if (a != b) return "record " + std::to_string(i) + ":\n  full way: " + a + "\n  this way: " + b;
  }
  return "";
}

// Walks bytes every way against the full way of the same source: by reads of a
// chunk and of an odd size.
void expect_same_every_way(const std::string& bytes, const std::string& what, const walk_kind& kind,
                           bool stops = false) {
  for (const size_t read_size : {size_t{1} << 20, size_t{3001}}) {
    const way full{common_way::full, scan_kind::plain, read_size, 0};
    const std::vector<std::string> want = walk_records(bytes, full, kind);
    std::vector<way> ways;
    for (const scan_kind scan : scans_here()) ways.push_back({common_way::batched, scan, read_size, 0});
    ways.push_back({common_way::by_piece, line_scan_kind(), read_size, 0});
    if (stops) {
      for (const uint32_t every : {1u, 7u, 63u})
        ways.push_back({common_way::batched, line_scan_kind(), read_size, every});
    }
    for (const way& w : ways) {
      const std::string diff = first_difference(want, walk_records(bytes, w, kind));
      EXPECT_EQ(diff, "") << what << ", " << named(w);
      if (!diff.empty()) return;
    }
  }
}

// The option sets of the benchmark, and a few write and key specifiers: N and M
// based, word based, plain.
const std::vector<std::vector<const char*>>& option_sets() {
  static const std::vector<std::vector<const char*>> sets = {
      {},
      {"-A"},
      {"-RC\"CLC#C$C1C2"},
      {"-WN1", "-RM1ML"},
      {"-WM2", "-RN1N0"},
      {"-WC@", "-RC@C1"},
      {"-W60", "-R99C1"},
  };
  return sets;
}

std::string joined(const std::vector<const char*>& options) {
  std::string out;
  for (const char* o : options) out += std::string(o) + " ";
  return out.empty() ? "(default)" : out;
}

struct CommonLinesDifferential : test_support::memory_run_test {
  // Under every option set, in the reader's walk and in those of the rewrite (no
  // entries, the write layout of the log's end).
  void expect_same_under_every_option(const std::string& bytes, const std::string& what, bool stops = false) {
    for (const std::vector<const char*>& options : option_sets()) {
      reset_settings();
      for (const char* o : options) parse_argument(o);
      expect_same_every_way(bytes, what + ", " + joined(options), {true, nullptr}, stops);
    }
    reset_settings();
    expect_same_every_way(bytes, what + ", no entries, wide write layout", {false, &wide_layout});
    expect_same_every_way(bytes, what + ", no entries", {false, nullptr});
  }
};

// A common data line, CR LF, its call told by n.
std::string common(int n) {
  std::string call = "K";
  call += static_cast<char>('0' + n % 10);
  call += "AB";
  call += static_cast<char>('A' + n % 26);
  return test_support::dos(test_support::qso(call));
}

// Lines of every kind that a batch must end at or leave to the full way, each
// with its line end; with runnable, only those a run gets through in the narrow
// layout (the real wide log has the switch at its start).
std::vector<std::string> odd_lines(bool runnable = false) {
  using test_support::data_line;
  using test_support::qso;
  const std::string q = qso("W1AW");
  const std::string body = q.substr(0, q.size() - 1);
  if (runnable)
    return {body + "\n", body.substr(0, 20) + "\r" + body.substr(20) + "\r\n", body + "\r\r\n",
            "m short mode line\r\n", body.substr(0, 30) + std::string(1, '\0') + body.substr(31) + "\r\n",
            data_line({.call = "K1ABC", .letter = 'Q', .field = "  14  CW"}) + "\r\n"};
  return {
      body + "\n",                                              // LF alone
      body.substr(0, 20) + "\r" + body.substr(20) + "\r\n",     // a lone CR
      body + "\r\r\n",                                          // CR CR LF
      "\r\n",                                                   // empty
      "\n",                                                     // empty, LF alone
      std::string(254, 'x') + "\r\n",                           // 254, 255 and 256 characters, and 600
      std::string(255, 'x') + "\r\n",
      std::string(256, 'x') + "\r\n",
      std::string(254, 'y') + "\n",
      std::string(255, 'y') + "\n",
      std::string(256, 'y') + "\n",
      std::string(600, 'z') + "\r\n",
      body + std::string(255 - body.size(), ' ') + "\r\n",      // a data line of 255 ending in CR LF
      "m short mode line\r\n",
      std::string("m").append(90, '-').append("\r\n"),      // a long mode line: the switch, after data
      data_line({.call = "JA1XYZ", .field = "  21  CW", .wide = true}) + "\r\n",
      body.substr(0, 30) + std::string(1, '\0') + body.substr(31) + "\r\n",  // a NUL byte
      data_line({.call = "K1SHORT", .field = ""}).substr(0, 50) + "\r\n",     // too short: code 21
      data_line({.call = "K1BAD", .field = "  13  CW"}) + "\r\n",              // no band: code 22
      data_line({.call = "K1ABC", .letter = 'Q', .field = "  14  CW"}) + "\r\n",  // a letter there already
  };
}

// The ways a text may end, each after the lines before it.
std::vector<std::string> text_ends() {
  return {"", "\x1a", "\x1a" "after\r\n", "\r\r", "\r\x1a", "\r\x1a\r\n", "K1END\x1a" "rest\r\n",
          "no line end", "\r"};
}

// Common lines with every odd kind among them, the runs of common lines between
// them of every length up to past a batch's, so that a batch starts and ends on
// every kind.
std::string mixed_log(uint32_t seed, bool runnable = false) {
  const std::vector<std::string> odd = odd_lines(runnable);
  std::string log;
  int n = 0;
  for (int round = 0; round < 3; ++round)
    for (size_t k = 0; k < odd.size(); ++k) {
      const int run = static_cast<int>((k * 29 + static_cast<size_t>(round) * 41 + seed * 13) % 70);
      for (int i = 0; i < run; ++i) log += common(n++);
      log += odd[k];
    }
  for (int i = 0; i < 40; ++i) log += common(n++);
  return log;
}

TEST_F(CommonLinesDifferential, EveryKindOfLineAtEveryPlaceOfABatch) {
  for (const uint32_t seed : {0u, 1u, 2u}) expect_same_under_every_option(mixed_log(seed), "mixed log " + std::to_string(seed));
  for (const char* options : {"", "-RC\"CLC#C$C1C2"})
    for (const std::string& end : text_ends()) {
      reset_settings();
      if (options[0] != '\0') parse_argument(options);
      expect_same_every_way(mixed_log(0) + end, "mixed log ending [" + shown(end) + "] " + options, {true, nullptr});
    }
}

// A walk stopped after any line goes on from the next, within a batch too.
TEST_F(CommonLinesDifferential, AWalkStoppedInABatchGoesOnFromTheNextLine) {
  expect_same_every_way(mixed_log(5) + "\x1a", "stopped walks", {true, nullptr}, true);
}

// The text ends at every distance from the last line ends, so that lines end right
// at the text's end, within the scan's room past it, and within a window and its
// slack of it, and a batch meets the text's end.
TEST_F(CommonLinesDifferential, TheTextEndsAtEveryDistanceFromALineEnd) {
  std::string base;
  for (int i = 0; i < 90; ++i) base += i % 3 == 0 ? test_support::qso("K1LF") : common(i);
  for (const char* options : {"", "-RC\"CLC#C$C1C2"}) {
    reset_settings();
    if (options[0] != '\0') parse_argument(options);
    for (size_t cut = 0; cut < 340; ++cut) {
      const std::string bytes = base.substr(0, base.size() - cut);
      expect_same_every_way(bytes, std::string("cut by ") + std::to_string(cut) + " " + options, {true, nullptr});
      expect_same_every_way(bytes + "\x1a", std::string("cut by ") + std::to_string(cut) + ", Ctrl-Z " + options,
                            {true, nullptr});
    }
  }
}

std::string fixture(const char* name) {
  std::ifstream in(std::string(LETSEL_FIXTURES) + "/real/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(CommonLinesDifferential, RealLogs) {
  for (const char* name : {"k1lz-cqww-cw-2024.txt", "cr3dx-cqww-rtty-2024-wide.txt"}) {
    const std::string log = fixture(name);
    ASSERT_GT(log.size(), 100000u) << name;
    expect_same_under_every_option(log, name);
    // Its lines ending in LF alone, as an editor may save it.
    std::string lf = log;
    std::erase(lf, '\r');
    expect_same_every_way(lf, std::string(name) + " with LF alone", {true, nullptr});
  }
}

// The scan finds the same bits whichever kind runs, as a byte by byte look finds
// them, over bytes dense with line feeds, CRs and Ctrl-Zs: the line ends, and
// every line feed, CR and Ctrl-Z.
TEST_F(CommonLinesDifferential, EveryScanFindsTheSameMarks) {
  uint64_t state = 7;
  const auto below = [&](uint32_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33) % n;
  };
  const scan_kind best = line_scan_kind();
  for (int round = 0; round < 400; ++round) {
    std::string bytes(scan_blocks_most * scan_block + scan_room, 'a');
    const uint32_t density = 2 + below(60);
    for (char& c : bytes) {
      if (below(density) != 0) continue;
      const uint32_t k = below(round % 3 == 0 ? 6 : 2);
      c = k == 0 ? '\n' : k == 1 ? '\r' : k == 2 ? '\x1a' : k == 3 ? '\0' : '\n';
    }
    const size_t most = 1 + below(scan_blocks_most);
    const size_t wanted = round % 4 == 3 ? SIZE_MAX : 1 + below(90);
    // A CR at a block's end, the last block's too, where a line feed may follow
    // it in the next block or past the blocks, or not.
    if (round % 2 == 1) {
      const size_t at = (1 + below(static_cast<uint32_t>(most))) * scan_block;
      bytes[at - 1] = '\r';
      bytes[at] = below(2) == 0 ? '\n' : 'a';
    }
    // What a look at each byte finds. The lines' scan is given text without a
    // Ctrl-Z, and to it a Ctrl-Z is a byte like any other.
    size_t want_stop = most * scan_block, want_blocks = most, lines = 0;
    for (size_t b = 0; b < most; ++b) {
      size_t stop = SIZE_MAX;
      for (size_t i = b * scan_block; i < (b + 1) * scan_block && stop == SIZE_MAX; ++i)
        if (bytes[i] == '\r' && bytes[i + 1] != '\n') stop = i;
      for (size_t i = b * scan_block; i < (b + 1) * scan_block; ++i) lines += bytes[i] == '\n';
      if (stop != SIZE_MAX || lines >= wanted) {
        want_stop = stop != SIZE_MAX ? stop : (b + 1) * scan_block;
        want_blocks = b + 1;
        break;
      }
    }
    for (const scan_kind kind : scans_here()) {
      ASSERT_TRUE(use_line_scan(kind));
      line_marks marks;
      scan_lines(bytes.data(), most, wanted, marks);
      byte_marks all;
      mark_bytes(bytes.data(), most, all);
      const std::string what = "round " + std::to_string(round) + ", kind " + std::to_string(static_cast<int>(kind));
      EXPECT_EQ(marks.blocks, want_blocks) << what;
      EXPECT_EQ(marks.stop, want_stop) << what;
      for (size_t b = 0; b < marks.blocks && b < want_blocks; ++b) {
        uint64_t lf = 0, cr_lf = 0;
        for (size_t i = 0; i < scan_block; ++i) {
          const size_t at = b * scan_block + i;
          lf |= static_cast<uint64_t>(bytes[at] == '\n') << i;
          cr_lf |= static_cast<uint64_t>(bytes[at] == '\n' && at > 0 && bytes[at - 1] == '\r') << i;
        }
        EXPECT_EQ(marks.lf[b], lf) << what << ", block " << b;
        EXPECT_EQ(marks.cr_lf[b], cr_lf) << what << ", block " << b;
      }
      for (size_t b = 0; b < most; ++b) {
        uint64_t lf = 0, cr = 0, z = 0;
        for (size_t i = 0; i < scan_block; ++i) {
          const char c = bytes[b * scan_block + i];
          lf |= static_cast<uint64_t>(c == '\n') << i;
          cr |= static_cast<uint64_t>(c == '\r') << i;
          z |= static_cast<uint64_t>(c == '\x1a') << i;
        }
        EXPECT_EQ(all.lf[b], lf) << what << ", block " << b;
        EXPECT_EQ(all.cr[b], cr) << what << ", block " << b;
        EXPECT_EQ(all.z[b], z) << what << ", block " << b;
      }
    }
  }
  use_line_scan(best);
}

// A whole run leaves the same files and says the same whether the common lines go
// in batches, one at a time or the full way.
TEST_F(CommonLinesDifferential, AWholeRunLeavesTheSameFilesEitherWay) {
  struct outcome {
    int status;
    std::string err;
    std::map<std::string, std::string> files;
  };
  const auto run_with = [&](const std::string& log, const std::vector<const char*>& options, common_way lines) {
    SetUp();
    fs.files["LOG.TXT"].bytes = log;
    const common_way way_before = common_line_way;
    common_line_way = lines;
    int status = -1;
    const test_support::captured r = test_support::capture_output([&] {
      for (const char* o : options) parse_argument(o);
      status = run();
    });
    common_line_way = way_before;
    outcome o{r.status >= 0 ? r.status : status, r.err, {}};
    for (const auto& [name, file] : fs.files) o.files[name] = file.bytes;
    TearDown();
    return o;
  };
  const std::vector<std::pair<std::string, std::string>> logs = {
      {"k1lz", fixture("k1lz-cqww-cw-2024.txt")},
      {"cr3dx", fixture("cr3dx-cqww-rtty-2024-wide.txt")},
      {"mixed, ending in a Ctrl-Z", mixed_log(3, true) + "\x1a" "tail\r\n"},
      {"mixed, ending without a line feed", mixed_log(4, true) + test_support::data_line({.call = "K1END"})},
  };
  for (const auto& [name, log] : logs)
    for (const std::vector<const char*>& options : option_sets()) {
        const outcome full = run_with(log, options, common_way::full);
        const outcome batched = run_with(log, options, common_way::batched);
        const std::string what = name + ", " + joined(options);
        EXPECT_EQ(batched.status, full.status) << what;
        EXPECT_EQ(batched.err, full.err) << what;
        EXPECT_TRUE(batched.files == full.files) << what;
        const outcome by_piece = run_with(log, options, common_way::by_piece);
        EXPECT_TRUE(by_piece.status == full.status && by_piece.err == full.err && by_piece.files == full.files)
            << what << ", one at a time";
        // Each run gets through and writes letters, so that there is something to compare.
        EXPECT_EQ(full.status, 0) << what << ": " << full.err;
        EXPECT_TRUE(full.files.at("LOG.TXT") != log) << what;
      }
}

}  // namespace
