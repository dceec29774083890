// The one walk over the log: its records give the file back byte for byte, the
// common lines that skip the full way get the same rules applied, a walk started
// again where one passed sees the same lines, and every problem stands at its
// column of the raw line.
#include "logfile/log_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/text_file.h"
#include "run/command_line.h"
#include "support/bytes.h"
#include "support/log_lines.h"
#include "support/log_model.h"
#include "support/memory_io.h"
#include "support/memory_run_test.h"

namespace {

using test_support::fs;

// An owned copy of a line_piece, so that the pieces of two walks can be compared after both have
// ended. The -1 defaults matter: a mode line leaves layout, write_pos, band and error at them, and
// two mode lines then compare equal on those fields.
struct piece_seen {
  std::string text;
  size_t column = 0;
  bool as_raw = false, mode_line = false, switches_layout = false, moves_write_positions = false;
  int layout = -1;  // the frequency column in force, for a data line
  int write_pos = -1;
  std::string key;  // positions and characters
  int band = -1;
  int error = -1;
  bool operator==(const piece_seen&) const = default;
};

// piece counts from 0 within the line, column from 1 in the raw line with its CRs counted: a CR at
// index 20 of the first piece is expected as piece 0, column 21.
struct problem_seen {
  problem_kind kind;
  uint32_t piece;
  uint64_t column;
  bool operator==(const problem_seen&) const = default;
};

// One record of the walk, copied out of the callback. raw and start are filled only when the walk
// ran with options.raw and stay empty or default otherwise, so a test that compares a raw walk
// with a common one must leave them out.
struct line_seen {
  uint64_t number;
  uint64_t offset;
  std::string text;
  std::string raw;
  uint64_t raw_length;
  bool cut;
  std::vector<piece_seen> pieces;
  std::vector<problem_seen> problems;
  walk_start start;  // start_of the line
  walk_start next;   // walk_position after the line
};

// A mode line returns before p.layout is followed, so layout, key, band and error are read from
// data lines only.
piece_seen seen(const line_piece& p) {
  piece_seen s;
  s.text = std::string(p.text);
  s.column = p.column;
  s.as_raw = p.as_raw;
  s.mode_line = p.mode_line;
  s.switches_layout = p.switches_layout;
  // Counted only on a piece that switches the layout, so whatever the flag holds on other pieces
  // cannot make two walks differ.
  s.moves_write_positions = p.switches_layout && p.moves_write_positions;
  if (p.mode_line) return s;
  s.layout = p.layout->frequency_column;
  s.write_pos = p.write_pos;
  // Copies key_length positions by the settings in force now, so the settings must not change
  // between the start of a walk and its callbacks.
  for (int i = 0; i < settings.key_length; ++i)
    s.key += std::to_string(p.key_positions[i]) + ":" + std::string(1, p.entry_key[i]) + " ";
  s.band = p.band;
  s.error = static_cast<int>(p.error);
  return s;
}

// Every line of the log in memory from, with options, in reads of read_size.
std::vector<line_seen> walk_all(const std::string& bytes, const walk_options& options, size_t read_size = 1 << 20,
                                const walk_start& from = walk_start{}) {
  // The file's bytes and the read size must be in place before the open and the start of the walk,
  // since both work on this memory file.
  fs.files["LOG.TXT"].bytes = bytes;
  fs.read_size = read_size;
  file_stamp stamp;
  // The checks here are EXPECT and not ASSERT, because an ASSERT returns without a value and this
  // function has to return the lines.
  const int handle = io->open_read("LOG.TXT", &stamp);
  EXPECT_GE(handle, 0);
  log_walk walk;
  EXPECT_TRUE(start_walk(walk, handle, stamp.size, options, from));
  std::vector<line_seen> lines;
  walk_log(walk, [&](const log_line& l) {
    // Filled by position, so the order must follow the fields of line_seen: the empty string is
    // raw, and the four empty braces are pieces, problems, start and next.
    line_seen s{l.number, l.offset, std::string(l.text), "", l.raw_length, l.ends_at_ctrl_z, {}, {}, {}, {}};
    if (options.raw) s.start = start_of(l);
    if (options.raw) raw_bytes(l, s.raw);
    for (size_t i = 0; i < l.piece_count; ++i) s.pieces.push_back(seen(l.pieces[i]));
    for (size_t i = 0; i < l.problem_count; ++i)
      s.problems.push_back({l.problems[i].kind, l.problems[i].piece, l.problems[i].column});
    // Taken while the callback for this line still runs, and it must already point behind the
    // line: StartsAgainWhereItPassed compares it with the start of the next line.
    s.next = walk_position(walk);
    lines.push_back(s);
    return true;
  });
  // Asked before the input is closed; without it a read error would look like a short log.
  EXPECT_FALSE(text_input_failed(walk.input));
  close_text_input(walk.input);
  return lines;
}

using test_support::shown;

// text with more put in at place at.
std::string with_at(const std::string& text, size_t at, const std::string& more) {
  // at may equal the size, which appends, but a larger one makes substr throw. For example, "abcd"
  // with "\r" at 2 gives "ab\rcd".
  return text.substr(0, at) + more + text.substr(at);
}

// A small generator of logs that hold everything at once: CRs anywhere and in
// runs, LF and CR LF line ends, Ctrl-Z, NUL, long lines, mode lines of every
// length, data lines of the narrow and the wide layout.
struct log_maker {
  // Every draw steps this state, so a draw added or taken away changes all the logs made after it.
  uint64_t state;
  uint32_t below(uint32_t n) {
    // The product wraps modulo 2 to the 64th, and the shift keeps the upper 31 bits, because the
    // low bits of such a generator repeat after short periods. n must not be 0.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33) % n;
  }
  std::string line() {
    // Values 4 to 8 fall to the default, so five lines in nine are narrow data lines.
    switch (below(9)) {
      case 0: return "m" + std::string(below(120), '-');
      // Up to 699 characters, which with pieces of 255 spreads over as many as three: 255, 255 and
      // 189.
      case 1: return std::string(below(700), 'x');
      case 2: return std::string(below(40), ' ');
      case 3: return test_support::data_line({.call = "JA" + std::to_string(below(100)) + "QQ",
                                              .field = "  144  FM", .wide = true});
      default: {
        std::string l = test_support::data_line({.call = "K" + std::to_string(below(10)) + "ABC",
                                                 .letter = below(4) == 0 ? 'Q' : ' ',
                                                 .field = below(7) == 0 ? "  13" : "  14  CW"});
        if (below(5) == 0) l = with_at(l, below(static_cast<uint32_t>(l.size())), std::string(1 + below(3), '\r'));
        // Built with a count, because the literal "\0" would turn into an empty string and put
        // nothing in.
        if (below(30) == 0) l = with_at(l, below(static_cast<uint32_t>(l.size())), std::string(1, '\0'));
        return l;
      }
    }
  }
  std::string log() {
    std::string out;
    const uint32_t lines = below(40);
    for (uint32_t i = 0; i < lines; ++i) {
      out += line();
      const uint32_t end = below(10);
      // Of ten values, 0 to 4 give CR LF, 5 to 7 a lone LF, 8 gives CR CR LF and 9 nothing, so
      // that the next line made runs on in the same line of the log.
      out += end < 5 ? "\r\n" : end < 8 ? "\n" : end == 8 ? "\r\r\n" : "";
    }
    if (below(3) == 0) out += std::string(below(4), '\r');
    if (below(4) == 0) {
      // The size plus one lets the Ctrl-Z stand at the very end too, and keeps the argument of
      // below from being 0 for an empty log.
      out = with_at(out, below(static_cast<uint32_t>(out.size() + 1)), "\x1a");
      if (below(2) == 0) out += "tail\r\nmore tail\r";
    }
    return out;
  }
};

std::vector<std::string> sample_logs() {
  // The literals break after \x1a because a hex escape takes in every hex digit behind it: in
  // "after" the a and the f would become part of the number.
  std::vector<std::string> logs = {
      "",
      "\r\r\r",
      "\x1a",
      "\x1a" "after\r\n",
      "ab\r\ncd\x1a" "ef\r\ngh\r\n",
      "ab\n\x1a\ncd\n",
      "ab\n\r\r",
      "ab\n\r\r\x1a" "z",
      "a\rb\r\rc\n\r",
      "ab\r\x1a\r\n",
      std::string(255, 'x') + "\r\r" + std::string(10, 'y') + "\r\n",
      std::string(255, 'x') + "\r\n",
      std::string(300, '\r') + "z\r\n",
      "m" + std::string(90, '-') + "\r\n" + test_support::qso("W1AW") + "no line end",
  };
  // A line of ten pieces, each a data line of its own, whose records outgrow the
  // room the walk starts with.
  std::string many;
  for (int i = 0; i < 10; ++i) {
    std::string piece = test_support::data_line({.call = "K" + std::to_string(i) + "ABC", .field = "  14"});
    // Filled up to 255, the length of a full piece, so that the next data line begins exactly at
    // the start of the next piece.
    piece.resize(255, ' ');
    many += piece;
  }
  logs.push_back(many + "\r\n" + test_support::qso("W1AW"));
  log_maker maker{42};
  for (int i = 0; i < 60; ++i) logs.push_back(maker.log());
  return logs;
}

struct LogWalkTest : test_support::memory_run_test {};

TEST_F(LogWalkTest, RecordsGiveTheFileBackByteForByte) {
  walk_options raw;
  raw.raw = true;
  for (const std::string& bytes : sample_logs()) {
    const test_support::log_model model = test_support::model_log(bytes);
    const size_t cut = bytes.find('\x1a');
    // The Ctrl-Z and what follows it are not in any line's raw bytes, so the file is expected back
    // only up to there.
    const size_t text_end = cut == std::string::npos ? bytes.size() : cut;
    // Reads of one byte put a read's end between every CR and its LF; the largest takes each
    // sample in one go.
    for (size_t read_size : {size_t{1}, size_t{3}, size_t{256}, size_t{1} << 20}) {
      const std::vector<line_seen> lines = walk_all(bytes, raw, read_size);
      std::string again;
      std::string text;
      std::vector<std::string> pieces;
      for (size_t i = 0; i < lines.size(); ++i) {
        const line_seen& l = lines[i];
        EXPECT_EQ(l.number, i + 1) << shown(bytes);
        // The offset must equal the bytes rebuilt so far, which rules out a gap or an overlap
        // between records even where the joined bytes would hide it.
        EXPECT_EQ(l.offset, again.size()) << shown(bytes) << " line " << l.number;
        EXPECT_EQ(l.raw.size(), l.raw_length) << shown(bytes) << " line " << l.number;
        EXPECT_EQ(l.cut, i + 1 == lines.size() && cut != std::string::npos) << shown(bytes);
        std::string joined;
        for (const piece_seen& p : l.pieces) {
          // Unlike a problem's column, a piece's column counts from 0 and in the text without its
          // CRs: the second piece of a long line stands at 255.
          EXPECT_EQ(p.column, joined.size());
          joined += p.text;
          pieces.push_back(p.text);
        }
        EXPECT_EQ(joined, l.text) << shown(bytes) << " line " << l.number;
        again += l.raw;
        text += l.text;
      }
      EXPECT_EQ(shown(again), shown(bytes.substr(0, text_end))) << "reads of " << read_size;
      EXPECT_EQ(shown(text), shown(model.text)) << shown(bytes);
      ASSERT_EQ(pieces.size(), model.pieces.size()) << shown(bytes);
      for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(pieces[i], model.piece(model.pieces[i])) << shown(bytes);
    }
  }
}

// The common line takes a shorter way through the walk than every other: both
// give each piece the same rules, under every setting a run may have.
TEST_F(LogWalkTest, TheCommonWayAndTheFullWayAgree) {
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-RC\"CLC#C$C1C2"}, {"-R"}, {"-RN1M1CL", "-W99"}, {"-WML"}, {"-WN1"}, {"-RCL", "-W17"}};
  for (const auto& args : option_sets) {
    // Each set starts from the defaults, or the options of the set before would still be in force.
    reset_settings();
    for (const std::string& a : args) parse_argument(a);
    for (const std::string& bytes : sample_logs()) {
      // The cast gives both entries one type, without which the list of a null and a pointer could
      // not be deduced.
      for (const column_layout* write_layout : {static_cast<const column_layout*>(nullptr), &wide_layout}) {
        walk_options common;
        common.write_layout = write_layout;
        walk_options full = common;
        full.raw = true;
        const std::vector<line_seen> a = walk_all(bytes, common);
        const std::vector<line_seen> b = walk_all(bytes, full);
        // Walks through the full list beside the common one. Lines are paired in order and not by
        // index, since the full walk may hold records without pieces.
        size_t j = 0;
        for (const line_seen& l : a) {
          // Only the full way knows of the CRs after the text's last line feed.
          while (j < b.size() && b[j].pieces.empty()) ++j;
          ASSERT_LT(j, b.size()) << shown(bytes);
          EXPECT_EQ(l.number, b[j].number) << shown(bytes);
          EXPECT_EQ(l.text, b[j].text) << shown(bytes);
          EXPECT_TRUE(l.pieces == b[j].pieces) << shown(bytes) << " line " << l.number;
          ++j;
        }
      }
    }
  }
}

TEST_F(LogWalkTest, StartsAgainWhereItPassed) {
  walk_options options;
  options.raw = true;
  parse_argument("-WN1");
  for (const std::string& bytes : sample_logs()) {
    const std::vector<line_seen> all = walk_all(bytes, options);
    for (size_t k = 1; k < all.size(); k += 3) {
      // A line's own record says where it starts as the walk before it left off.
      const walk_start& at = all[k].start;
      // A restarted walk does not read the earlier text, so the start has to carry what that text
      // decided: the line number, whether data lines were seen and the layout in force.
      const walk_start& left = all[k - 1].next;
      EXPECT_TRUE(at.offset == left.offset && at.number == left.number && at.data_seen == left.data_seen &&
                  at.layout.frequency_column == left.layout.frequency_column)
          << shown(bytes) << " line " << k + 1;
      const std::vector<line_seen> rest = walk_all(bytes, options, 1 << 20, at);
      // Starting at index k leaves out exactly the k lines before it: of 10 lines, a start at
      // index 4 gives 6.
      ASSERT_EQ(rest.size(), all.size() - k) << shown(bytes) << " from line " << k + 1;
      for (size_t i = 0; i < rest.size(); ++i) {
        const line_seen& a = all[k + i];
        const line_seen& b = rest[i];
        // Number and offset count from the beginning of the file, not from where the second walk
        // began.
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.offset, b.offset);
        EXPECT_EQ(a.raw, b.raw) << shown(bytes) << " from line " << k + 1;
        // Whether a piece is its own bytes may depend on what the text input cleaned
        // ahead before; everything else of it is the line's own.
        std::vector<piece_seen> x = a.pieces, y = b.pieces;
        for (piece_seen& p : x) p.as_raw = false;
        for (piece_seen& p : y) p.as_raw = false;
        EXPECT_TRUE(x == y) << shown(bytes) << " line " << a.number << " from line " << k + 1;
      }
    }
  }
}

TEST_F(LogWalkTest, EveryProblemAtItsRawColumn) {
  using test_support::data_line;
  using test_support::put;
  const std::string ok = data_line({.call = "DU3T", .field = "  21  CW"});
  std::string two_pieces = data_line({.call = "W1AW", .field = "  14"});
  // The blanks make the second data line start at raw column 256. Its field "  145" is reported at
  // column 60 of a line on its own, so here at 255 + 60 = 315, written below as 256 + 57 + 2.
  two_pieces.resize(255, ' ');
  two_pieces += data_line({.call = "W2AW", .field = "  145"});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string bytes;  // the line looked at is the last one
    // Compared one by one in the order the walk gives them, which need not be by column: too_short
    // at 21 comes before cr_in_line at 6.
    std::vector<problem_seen> want;
  };
  // In the short line the CR after "05-25" is column 6, and 20 characters stand before the CR of
  // the line end, so too_short is at 21. That last CR belongs to CR LF and is no problem of its
  // own. In "m ab" the Ctrl-Z is the fifth character, hence column 5.
  const Case cases[] = {
      {"a clean line", {}, ok + "\r\n", {}},
      {"a CR inside, columns after it move", {}, put(ok, 20, '\r') + "\r\n",
       {{problem_kind::cr_in_line, 0, 21}}},
      {"too short, after a CR", {}, "05-25\r 0627   DU3T  \r\n", {{problem_kind::too_short, 0, 21},
                                                                  {problem_kind::cr_in_line, 0, 6}}},
      {"no band", {}, data_line({.call = "DU3T", .field = "  145"}) + "\n", {{problem_kind::no_band, 0, 60}}},
      {"the key holds no letter", {}, data_line({.call = "12345", .field = "  14"}) + "\n",
       {{problem_kind::key_without_letter, 0, 17}}},
      {"the letter column holds a digit", {}, put(ok, 56, '5') + "\n",
       {{problem_kind::letter_column_held, 0, 57}}},
      {"a letter in the frequency field", {"-W58"}, ok + "\n", {{problem_kind::letter_changes_band, 0, 58}}},
      {"a blank or a letter over the last character of 144", {"-W62"},
       data_line({.call = "DU3T", .field = "  144"}) + "\n",
       {{problem_kind::letter_column_held, 0, 62}, {problem_kind::letter_changes_band, 0, 62}}},
      {"a blank or a letter in the call", {"-WCL"}, ok + "\n", {{problem_kind::letter_changes_key, 0, 17}}},
      {"a letter after the call lengthens it", {"-W18"}, ok + "\n", {{problem_kind::letter_changes_key, 0, 18}}},
      {"no key letter to write over the call", {"-WCL", "-RCL"}, data_line({.call = "DU37", .field = "  21"}) + "\n",
       {{problem_kind::key_without_letter, 0, 17},
        {problem_kind::letter_column_held, 0, 17},
        {problem_kind::letter_changes_key, 0, 17}}},
      {"two pieces, the second with no band", {}, two_pieces + "\n",
       {{problem_kind::no_band, 1, 256 + 57 + 2}, {problem_kind::line_in_pieces, 0, 256}}},
      {"a switch after data lines", {}, ok + "\n" + "m" + std::string(85, '-') + "\n",
       {{problem_kind::layout_switch, 0, 1}}},
      {"a switch before data lines", {}, "m" + std::string(85, '-') + "\n", {}},
      {"text after a Ctrl-Z", {}, ok + "\r\nm ab\x1a" "cd\r\n", {{problem_kind::text_after_ctrl_z, 0, 5}}},
      {"a Ctrl-Z at the very end", {}, ok + "\r\nm ab\x1a", {}},
  };
  for (const Case& c : cases) {
    reset_settings();
    for (const std::string& a : c.args) parse_argument(a);
    walk_options options;
    options.raw = true;
    options.problems = true;
    const std::vector<line_seen> lines = walk_all(c.bytes, options);
    // Stops the test here, since back() on an empty list is undefined.
    ASSERT_FALSE(lines.empty()) << c.name;
    const std::vector<problem_seen>& got = lines.back().problems;
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(static_cast<int>(got[i].kind), static_cast<int>(c.want[i].kind)) << c.name << " #" << i;
      EXPECT_EQ(got[i].piece, c.want[i].piece) << c.name << " #" << i;
      EXPECT_EQ(got[i].column, c.want[i].column) << c.name << " #" << i;
    }
  }
}

TEST_F(LogWalkTest, TheTailAfterACtrlZ) {
  fs.files["LOG.TXT"].bytes = "ab\r\ncd\x1a" "ef\r\ngh\r\nij";
  file_stamp stamp;
  const int handle = io->open_read("LOG.TXT", &stamp);
  ASSERT_GE(handle, 0);
  tail_lines tail;
  // Offset 6 is the Ctrl-Z itself: "ab\r\n" takes four bytes and "cd" two.
  ASSERT_TRUE(open_tail(tail, handle, 6));
  std::vector<std::string> lines;
  for (std::string line; next_tail_line(tail, line);) lines.push_back(line);
  // The tail is raw: the Ctrl-Z and the CRs stay in, and the last line comes out although it has
  // no line feed.
  EXPECT_EQ(lines, (std::vector<std::string>{"\x1a" "ef\r\n", "gh\r\n", "ij"}));
  // The end of the loop alone does not tell the end of the file from a failed read.
  EXPECT_FALSE(tail.failed);
  (void)io->close(handle);
}

}  // namespace
