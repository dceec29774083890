#include "logfile/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "logfile/line_scan.h"
#include "support/memory_io.h"

namespace {

using test_support::fs;
using test_support::io_call;

struct TextFileTest : ::testing::Test {
  void SetUp() override { test_support::install_memory_io(); }
  void TearDown() override {
    drop_text_input(reader);
    test_support::uninstall_memory_io();
  }
  text_input reader;
};

// A line of n characters that shows where it was cut: "0123456789012...".
std::string counted(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

// Every piece of the file's text, read with reads of at most read_size bytes.
std::vector<std::string> pieces_of(const std::string& bytes, size_t read_size) {
  text_input reader;
  test_support::install_memory_io();
  fs.files["LOG.TXT"].bytes = bytes;
  fs.read_size = read_size;
  file_stamp stamp;
  const int handle = io->open_read("LOG.TXT", &stamp);
  EXPECT_GE(handle, 0);
  open_text_input(reader, handle);
  std::vector<std::string> pieces;
  std::string_view piece;
  while (read_piece(reader, piece)) pieces.emplace_back(piece);
  EXPECT_FALSE(text_input_failed(reader));
  close_text_input(reader);
  return pieces;
}

std::string shown(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& p : pieces) {
    out += "[";
    for (char c : p) {
      if (c == '\n') out += "\\n";
      else if (c == '\0') out += "\\0";
      else out += c;
    }
    out += "]";
  }
  return out;
}

TEST_F(TextFileTest, SplitsTheTextIntoPieces) {
  using pieces = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string bytes;
    pieces want;
  };
  const std::string l254 = counted(254), l255 = counted(255), l256 = counted(256);
  const std::string l300 = counted(300), l600 = counted(600);
  const Case cases[] = {
      {"empty file", "", {}},
      {"empty lines", "\n\n", {"\n", "\n"}},
      {"LF lines", "ab\ncd\n", {"ab\n", "cd\n"}},
      {"CR LF lines", "ab\r\ncd\r\n", {"ab\n", "cd\n"}},
      {"lone CRs dropped", "a\rb\r\rc\n\r", {"abc\n"}},
      {"only CRs", "\r\r\r", {}},
      {"CR CR LF", "ab\r\r\n", {"ab\n"}},
      {"missing last LF", "ab\ncd", {"ab\n", "cd"}},
      {"missing last LF after CR", "ab\ncd\r", {"ab\n", "cd"}},
      {"Ctrl-Z ends the text", "ab\ncd\x1a" "ef\ngh\n", {"ab\n", "cd"}},
      {"Ctrl-Z after a LF", "ab\n\x1a\ncd\n", {"ab\n"}},
      {"Ctrl-Z first", "\x1a" "ab\n", {}},
      {"CR before Ctrl-Z", "ab\r\x1a\r\n", {"ab"}},
      {"NUL is a character", std::string("a\0b\n\0\n\0", 7),
       {std::string("a\0b\n", 4), std::string("\0\n", 2), std::string("\0", 1)}},
      {"254 and LF", l254 + "\n", {l254 + "\n"}},
      {"255 and LF", l255 + "\n", {l255, "\n"}},
      {"256 and LF", l256 + "\n", {l255, "5\n"}},
      {"255 without LF", l255, {l255}},
      {"254 and CR LF", l254 + "\r\n", {l254 + "\n"}},
      {"255 and CR LF", l255 + "\r\n", {l255, "\n"}},
      {"CRs inside a long line", l254.substr(0, 100) + "\r\r" + l254.substr(100) + "\r\n",
       {l254 + "\n"}},
      {"300 and LF", l300 + "\n", {l255, l300.substr(255) + "\n"}},
      {"600 and LF", l600 + "\n", {l255, l600.substr(255, 255), l600.substr(510) + "\n"}},
      {"long line between short ones", "a\n" + l300 + "\nb\n",
       {"a\n", l255, l300.substr(255) + "\n", "b\n"}},
      {"Ctrl-Z inside a long line", l300 + "\x1a\n", {l255, l300.substr(255)}},
  };
  // However the reads fall, the pieces are the same: a CR or a line feed at the
  // end of one read, a piece spread over many reads.
  const size_t read_sizes[] = {1, 2, 3, 7, 254, 255, 256, 4096, 1 << 20};
  for (const Case& c : cases) {
    for (size_t read_size : read_sizes) {
      EXPECT_EQ(shown(pieces_of(c.bytes, read_size)), shown(c.want))
          << c.name << ", reads of " << read_size;
    }
  }
}

// Whether each piece is the file's own bytes (CR LF, no other CR) decides whether
// the new log may be the system's copy. The line ends and CRs stand at every place
// around the edges of the blocks the reader scans, and in lines of every length up
// to past a piece.
TEST_F(TextFileTest, TellsWhichPiecesAreTheirOwnBytes) {
  {
    for (size_t n = 0; n <= 258; ++n) {
      const std::string body = counted(n);
      struct Line {
        std::string bytes;
        bool as_raw;  // of the first piece
      };
      std::vector<Line> lines = {{body + "\r\n", n < 255}, {body + "\n", false}, {body + "\r\r\n", false}};
      for (size_t cr : {size_t{0}, n / 2, n > 0 ? n - 1 : 0}) {
        if (cr >= n) continue;
        std::string with_cr = body;
        with_cr.insert(cr, "\r");
        lines.push_back({with_cr + "\r\n", false});
        lines.push_back({with_cr + "\n", false});
      }
      for (const Line& line : lines) {
        test_support::install_memory_io();
        fs.files["LOG.TXT"].bytes = line.bytes + "ab\r\n";
        file_stamp stamp;
        const int handle = io->open_read("LOG.TXT", &stamp);
        ASSERT_GE(handle, 0);
        open_text_input(reader, handle);
        std::string_view piece;
        ASSERT_TRUE(read_piece(reader, piece));
        const std::string what = "line " + shown({line.bytes});
        EXPECT_EQ(last_piece_as_raw(reader), line.as_raw) << what;
        while (piece != "ab\n") ASSERT_TRUE(read_piece(reader, piece)) << what;
        // A line read the slow way drops every CR buffered behind it as well, so only
        // after the others is the next line still its own bytes.
        if (line.as_raw || (n < 255 && line.bytes.find('\r') == std::string::npos)) {
          EXPECT_TRUE(last_piece_as_raw(reader)) << "after " << what;
        }
        close_text_input(reader);
      }
    }
  }
}

// Whether the text buffered ahead of a line is the file's own bytes decides
// whether the system copies the new log: every line after the first a common one
// ending in CR LF, or one that runs past what is buffered and is no longer than a
// piece so far. Whichever scan finds the line ends, within a scan's span and
// across spans.
TEST_F(TextFileTest, TellsWhetherTheTextAheadIsItsOwnBytes) {
  std::string common_lines;
  while (common_lines.size() < 5000) common_lines += counted(60) + "\r\n";
  struct Case {
    const char* name;
    std::string ahead;  // after the first line
    bool as_raw;
  };
  const Case cases[] = {
      {"nothing", "", true},
      {"common lines", "b\r\nc\r\n", true},
      {"a line feed alone", "b\r\nc\n", false},
      {"a lone CR", "b\r\nc\rd\r\n", false},
      {"two CRs before the line feed", "b\r\r\n", false},
      {"a lone CR in the last line, unfinished", "b\r\nc\rd", true},
      {"a lone CR at the very end", "b\r\nc\r", true},
      {"a line of 254 characters", counted(254) + "\r\n", true},
      {"a line of 255 characters", counted(255) + "\r\n", false},
      {"an unfinished line of 200 characters", counted(200), true},
      {"an unfinished line of 300 characters", counted(300), false},
      {"many spans of common lines", common_lines, true},
      {"many spans, then a lone CR", common_lines + "x\ry\r\n", false},
      {"many spans, then a line feed alone", common_lines + "x\n", false},
      {"many spans, then an unfinished line", common_lines + "x\ry", true},
  };
  const scan_kind best = line_scan_kind();
  for (const scan_kind kind : {scan_kind::plain, scan_kind::sse2, scan_kind::avx2}) {
    if (!use_line_scan(kind)) continue;
    for (const Case& c : cases) {
      test_support::install_memory_io();
      fs.files["LOG.TXT"].bytes = "a\r\n" + c.ahead;
      file_stamp stamp;
      open_text_input(reader, io->open_read("LOG.TXT", &stamp));
      std::string_view piece;
      ASSERT_TRUE(read_piece(reader, piece)) << c.name;
      ASSERT_TRUE(last_piece_as_raw(reader)) << c.name;
      EXPECT_EQ(text_ahead_as_raw(reader), c.as_raw) << c.name << ", scan " << static_cast<int>(kind);
      close_text_input(reader);
    }
  }
  use_line_scan(best);
}

TEST_F(TextFileTest, ManyPiecesOverTheBufferEnd) {
  // Over a megabyte of lines of every length from 0 to 299, so that pieces straddle
  // the ends of the large reads too.
  std::string bytes;
  std::vector<std::string> want;
  for (size_t round = 0; bytes.size() < (3u << 20); ++round) {
    const size_t n = (round * 37) % 300;
    const std::string line = counted(n);
    bytes += line + (round % 2 == 0 ? "\r\n" : "\n");
    if (n >= 255) {
      want.push_back(line.substr(0, 255));
      want.push_back(line.substr(255) + "\n");
    } else {
      want.push_back(line + "\n");
    }
  }
  for (size_t read_size : {size_t{1000}, size_t{65536}, size_t{1} << 20}) {
    const std::vector<std::string> got = pieces_of(bytes, read_size);
    ASSERT_EQ(got.size(), want.size()) << "reads of " << read_size;
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(got[i], want[i]) << "piece " << i << ", reads of " << read_size;
  }
}

// Each piece with the CRs it tells of, and after the last one the CRs that stand
// alone at the text's end, give back the file's bytes up to its Ctrl-Z: text mode
// loses nothing a reader of the raw file needs.
TEST_F(TextFileTest, TellsTheCRsItDrops) {
  std::vector<std::string> cases = {
      "", "\r", "\r\r\r", "ab\r\n", "a\rb\r\rc\n\r", "ab\r\r\n", "ab\ncd\r", "ab\r\x1a\r\n", "\r\r\x1a" "x",
      counted(255) + "\r\r" + counted(10) + "\r\n", counted(255) + "\r\n", std::string(600, '\r') + "z\r\n",
      "ab\n" + std::string(300, '\r'), counted(300) + "\r\r\x1a" "\n",
  };
  // Lines with CRs at every kind of place, many of them, so that the cleaning of
  // the buffered text ahead and the fast way meet.
  uint32_t state = 7;
  const auto below = [&](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  for (int round = 0; round < 40; ++round) {
    std::string bytes;
    const uint32_t lines = below(400);
    for (uint32_t i = 0; i < lines; ++i) {
      std::string line = counted(below(320));
      for (uint32_t k = below(3); k > 0; --k) {
        const size_t at = below(static_cast<uint32_t>(line.size()) + 1);
        line = line.substr(0, at) + std::string(1 + below(3), '\r') + line.substr(at);
      }
      bytes += line + (below(2) == 0 ? "\r\n" : "\n");
    }
    cases.push_back(bytes);
  }
  for (const std::string& bytes : cases) {
    const size_t cut = bytes.find('\x1a');
    const std::string text_bytes = bytes.substr(0, cut == std::string::npos ? bytes.size() : cut);
    for (size_t read_size : {size_t{1}, size_t{7}, size_t{256}, size_t{4096}, size_t{1} << 20}) {
      test_support::install_memory_io();
      fs.files["LOG.TXT"].bytes = bytes;
      fs.read_size = read_size;
      file_stamp stamp;
      const int handle = io->open_read("LOG.TXT", &stamp);
      ASSERT_TRUE(open_text_input_at(reader, handle, 0, 0, true));
      std::string again;
      std::string_view piece;
      while (read_piece(reader, piece)) {
        const cr_run* runs;
        const size_t n = last_piece_crs(reader, piece, &runs);
        size_t at = 0;
        for (size_t k = 0; k < n; ++k) {
          ASSERT_LE(runs[k].place, piece.size());
          ASSERT_GE(runs[k].place, at);
          again.append(piece.substr(at, runs[k].place - at));
          again.append(static_cast<size_t>(runs[k].count), '\r');
          at = runs[k].place;
        }
        again.append(piece.substr(at));
      }
      EXPECT_EQ(text_input_end(reader), text_bytes.size()) << shown({bytes}) << ", reads of " << read_size;
      ASSERT_LE(again.size(), text_bytes.size()) << shown({bytes});
      // What no piece told of can only be CRs after the last line feed.
      again.append(text_bytes.size() - again.size(), '\r');
      EXPECT_EQ(shown({again}), shown({text_bytes})) << "reads of " << read_size;
      close_text_input(reader);
    }
  }
}

// A reader may start again at any line it has passed: the pieces from there are
// those of a file that begins there.
TEST_F(TextFileTest, StartsAtAnOffset) {
  const std::string bytes = "ab\r\n" + counted(300) + "\r\ncd\r\ref\n\x1a" "gh\n";
  // By read calls after a seek, with the same pieces and the same end, in a short
  // file and in one of many common lines.
  std::string long_file = counted(300) + "\r\n";
  while (long_file.size() < 3000) long_file += counted(60) + (long_file.size() % 2 == 0 ? "\r\n" : "\n");
  long_file += "x\r\ry\n\x1a" "z";
  for (const std::string& file : {bytes, long_file})
      for (size_t offset : {size_t{0}, size_t{4}, size_t{306}, size_t{310}}) {
        const std::string what = std::to_string(offset) + " of " + std::to_string(file.size());
        const std::vector<std::string> want = pieces_of(file.substr(offset), 1 << 20);
        test_support::install_memory_io();
        fs.files["LOG.TXT"].bytes = file;
        file_stamp stamp;
        const int handle = io->open_read("LOG.TXT", &stamp);
        ASSERT_TRUE(open_text_input_at(reader, handle, offset, 4096, false)) << what;
        std::vector<std::string> got;
        std::string_view piece;
        while (read_piece(reader, piece)) got.emplace_back(piece);
        EXPECT_EQ(shown(got), shown(want)) << what;
        const size_t z = file.find('\x1a');
        EXPECT_EQ(text_input_end(reader), z - offset) << what;
        EXPECT_EQ(fs.calls[static_cast<int>(io_call::seek)], offset == 0 ? 0u : 1u) << what;
        close_text_input(reader);
      }
  // A file that cannot be read from there starts nothing.
  test_support::install_memory_io();
  fs.files["LOG.TXT"].bytes = bytes;
  fs.fail_at[static_cast<int>(io_call::seek)] = 1;
  file_stamp stamp;
  const int handle = io->open_read("LOG.TXT", &stamp);
  EXPECT_FALSE(open_text_input_at(reader, handle, 4));
}

TEST_F(TextFileTest, ReadErrorEndsTheTextAndIsReported) {
  struct Case {
    const char* name;
    uint32_t failing_read;
    std::vector<std::string> want;
  };
  // "ab\n" "cd\n" "ef\n" in reads of four bytes: "ab\nc", "d\nef", "\n".
  const Case cases[] = {
      {"first read", 1, {}},
      // The piece the failure cut short ("c", "ef") is not handed out as a line.
      {"second read", 2, {"ab\n"}},
      {"third read", 3, {"ab\n", "cd\n"}},
  };
  for (const Case& c : cases) {
    test_support::install_memory_io();
    fs.files["LOG.TXT"].bytes = "ab\ncd\nef\n";
    fs.read_size = 4;
    fs.fail_at[static_cast<int>(io_call::read)] = c.failing_read;
    file_stamp stamp;
    open_text_input(reader, io->open_read("LOG.TXT", &stamp));
    std::vector<std::string> got;
    std::string_view piece;
    while (read_piece(reader, piece)) got.emplace_back(piece);
    EXPECT_TRUE(text_input_failed(reader)) << c.name;
    EXPECT_EQ(shown(got), shown(c.want)) << c.name;
    close_text_input(reader);
  }

  // The end of the file is no error, and the next input starts afresh.
  EXPECT_EQ(shown(pieces_of("ab\ncd\nef\n", 4)), "[ab\\n][cd\\n][ef\\n]");
}

TEST_F(TextFileTest, FailureAfterCtrlZIsNeverRead) {
  // Nothing from a Ctrl-Z on is read, so a failure beyond it cannot happen.
  fs.files["LOG.TXT"].bytes = "ab\n\x1a" "cd\n";
  fs.read_size = 4;
  fs.fail_at[static_cast<int>(io_call::read)] = 2;
  file_stamp stamp;
  open_text_input(reader, io->open_read("LOG.TXT", &stamp));
  std::vector<std::string> got;
  std::string_view piece;
  while (read_piece(reader, piece)) got.emplace_back(piece);
  EXPECT_FALSE(text_input_failed(reader));
  EXPECT_EQ(shown(got), "[ab\\n]");
  close_text_input(reader);
}

}  // namespace
