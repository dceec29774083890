#include "logfile/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "support/memory_io.h"

namespace {

using test_support::fs;
using test_support::io_call;

struct TextFileTest : ::testing::Test {
  void SetUp() override { test_support::install_memory_io(); }
  void TearDown() override {
    drop_text_files();
    test_support::uninstall_memory_io();
  }
};

// A line of n characters that shows where it was cut: "0123456789012...".
std::string counted(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

// Read size 0: the file read through a mapping.
constexpr size_t mapped = 0;

// Every piece of the file's text, read with reads of at most read_size bytes, or
// through a mapping.
std::vector<std::string> pieces_of(const std::string& bytes, size_t read_size) {
  test_support::install_memory_io();
  fs.files["LOG.TXT"].bytes = bytes;
  if (read_size != mapped) fs.read_size = read_size;
  file_stamp stamp;
  const int handle = io->open_read("LOG.TXT", &stamp);
  EXPECT_GE(handle, 0);
  if (read_size == mapped) open_text_input(handle, stamp.size);
  else open_text_input(handle);
  std::vector<std::string> pieces;
  std::string_view piece;
  while (read_piece(piece)) pieces.emplace_back(piece);
  EXPECT_FALSE(text_input_failed());
  close_text_input();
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
  // end of one read, a piece spread over many reads; and so through a mapping.
  const size_t read_sizes[] = {1, 2, 3, 7, 254, 255, 256, 4096, 1 << 20, mapped};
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
  for (const bool map : {false, true}) {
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
        // Mapped, the line comes straight from the mapping only with enough text
        // behind it.
        fs.files["LOG.TXT"].bytes = line.bytes + "ab\r\n" + (map ? std::string(600, 'z') : "");
        file_stamp stamp;
        const int handle = io->open_read("LOG.TXT", &stamp);
        ASSERT_GE(handle, 0);
        if (map) open_text_input(handle, stamp.size);
        else open_text_input(handle);
        std::string_view piece;
        ASSERT_TRUE(read_piece(piece));
        const std::string what = "line " + shown({line.bytes}) + (map ? ", mapped" : "");
        EXPECT_EQ(last_piece_as_raw(), line.as_raw) << what;
        while (piece != "ab\n") ASSERT_TRUE(read_piece(piece)) << what;
        // A line read the slow way drops every CR buffered behind it as well, so only
        // after the others is the next line still its own bytes.
        if (line.as_raw || (n < 255 && line.bytes.find('\r') == std::string::npos)) {
          EXPECT_TRUE(last_piece_as_raw()) << "after " << what;
        }
        close_text_input();
      }
    }
  }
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
  for (size_t read_size : {size_t{1000}, size_t{65536}, size_t{1} << 20, mapped}) {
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
    // Reads of 0 bytes stand for the mapping: the common lines straight from it,
    // the rest through the buffer.
    for (size_t read_size : {size_t{1}, size_t{7}, size_t{256}, size_t{4096}, size_t{1} << 20, size_t{0}}) {
      test_support::install_memory_io();
      fs.files["LOG.TXT"].bytes = bytes;
      fs.maps = read_size == 0;
      if (read_size != 0) fs.read_size = read_size;
      file_stamp stamp;
      const int handle = io->open_read("LOG.TXT", &stamp);
      ASSERT_TRUE(open_text_input_at(handle, 0, 0, true, read_size == 0 ? stamp.size : 0));
      std::string again;
      std::string_view piece;
      while (read_piece(piece)) {
        const cr_run* runs;
        const size_t n = last_piece_crs(piece, &runs);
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
      EXPECT_EQ(text_input_end(), text_bytes.size()) << shown({bytes}) << ", reads of " << read_size;
      ASSERT_LE(again.size(), text_bytes.size()) << shown({bytes});
      // What no piece told of can only be CRs after the last line feed.
      again.append(text_bytes.size() - again.size(), '\r');
      EXPECT_EQ(shown({again}), shown({text_bytes})) << "reads of " << read_size;
      close_text_input();
    }
  }
}

// Lines of every length below longest, CR LF and LF by turns, up to size bytes,
// and the pieces they make. Below 254, every line is a common one, taken straight
// from a mapping; up to 299, some lines are longer than a piece.
struct mixed_lines {
  std::string bytes;
  std::vector<std::string> pieces;
};

constexpr size_t with_long_lines = 300;
constexpr size_t common_only = 254;

mixed_lines mixed(size_t size, size_t longest = with_long_lines) {
  mixed_lines m;
  for (size_t round = 0; m.bytes.size() < size; ++round) {
    const size_t n = (round * 37) % longest;
    const std::string line = counted(n);
    m.bytes += line + (round % 2 == 0 ? "\r\n" : "\n");
    if (n >= 255) {
      m.pieces.push_back(line.substr(0, 255));
      m.pieces.push_back(line.substr(255) + "\n");
    } else {
      m.pieces.push_back(line + "\n");
    }
  }
  return m;
}

// The pieces read from LOG.TXT through a mapping, as far as the text goes.
std::vector<std::string> mapped_pieces() {
  file_stamp stamp;
  const int handle = io->open_read("LOG.TXT", &stamp);
  EXPECT_GE(handle, 0);
  open_text_input(handle, stamp.size);
  std::vector<std::string> got;
  std::string_view piece;
  while (read_piece(piece)) got.emplace_back(piece);
  return got;
}

// Where the file cannot be mapped, it is read by reads, to the same pieces.
TEST_F(TextFileTest, AFileThatCannotBeMappedIsReadByReads) {
  const mixed_lines m = mixed(1u << 20);
  for (const bool refused_call : {false, true}) {
    test_support::install_memory_io();
    fs.files["LOG.TXT"].bytes = m.bytes;
    if (refused_call) fs.fail_at[static_cast<int>(io_call::map)] = 1;
    else fs.maps = false;
    EXPECT_EQ(mapped_pieces(), m.pieces) << refused_call;
    EXPECT_GT(fs.calls[static_cast<int>(io_call::read)], 0u) << refused_call;
    EXPECT_FALSE(text_input_failed());
    EXPECT_EQ(text_input_bytes(), m.bytes.size());
    close_text_input();
  }
}

// The first n pieces of pieces.
std::vector<std::string> first_of(const std::vector<std::string>& pieces, size_t n) {
  return std::vector<std::string>(pieces.begin(), pieces.begin() + static_cast<long>(std::min(n, pieces.size())));
}

// Read through a mapping, the text goes on past many windows of it: a Ctrl-Z far
// into the file still ends it, and the pages the walk has passed are let go as it
// goes, not at the end. With common lines only, or some longer than a piece among
// them, which take the buffer's way.
TEST_F(TextFileTest, AMappedFileIsWalkedWindowByWindow) {
  for (const size_t longest : {common_only, with_long_lines}) {
    test_support::install_memory_io();
    const mixed_lines m = mixed(3u << 20, longest);
    fs.files["LOG.TXT"].bytes = m.bytes;
    EXPECT_EQ(mapped_pieces(), m.pieces);
    EXPECT_EQ(text_input_bytes(), m.bytes.size());
    EXPECT_FALSE(text_input_cut());
    EXPECT_GT(fs.map_passed, m.bytes.size() - (1u << 20));
    EXPECT_EQ(fs.calls[static_cast<int>(io_call::read)], 0u);
    close_text_input();

    // A Ctrl-Z at the start of a line some 2 MiB in, inside one, just before a
    // line feed alone, between a CR and its line feed, at the very start and near
    // the end: the text ends there, as read by reads.
    const size_t line_start = m.bytes.find('\n', 2u << 20) + 1;
    const size_t cr = m.bytes.find('\r', 2u << 20);
    size_t lone_lf = m.bytes.find('\n', 2u << 20);
    while (m.bytes[lone_lf - 1] == '\r') lone_lf = m.bytes.find('\n', lone_lf + 1);
    for (const size_t z : {line_start, line_start + 30, lone_lf, cr + 1, size_t{0}, m.bytes.size() - 3}) {
      std::string bytes = m.bytes;
      bytes.insert(z, "\x1a");
      const std::vector<std::string> want = pieces_of(bytes, 1 << 20);
      test_support::install_memory_io();
      fs.files["LOG.TXT"].bytes = bytes;
      EXPECT_EQ(mapped_pieces(), want) << "Ctrl-Z at " << z << ", lines up to " << longest;
      EXPECT_TRUE(text_input_cut()) << "Ctrl-Z at " << z << ", lines up to " << longest;
      close_text_input();
    }
  }
}

// A reader may start again at any line it has passed: the pieces from there are
// those of a file that begins there.
TEST_F(TextFileTest, StartsAtAnOffset) {
  const std::string bytes = "ab\r\n" + counted(300) + "\r\ncd\r\ref\n\x1a" "gh\n";
  // By read calls after a seek, or at the offset's place in a mapping (of a file
  // long enough for the common lines to come straight from it), with the same
  // pieces and the same end.
  std::string long_file = counted(300) + "\r\n";
  while (long_file.size() < 3000) long_file += counted(60) + (long_file.size() % 2 == 0 ? "\r\n" : "\n");
  long_file += "x\r\ry\n\x1a" "z";
  for (const std::string& file : {bytes, long_file})
    for (const bool map : {false, true})
      for (size_t offset : {size_t{0}, size_t{4}, size_t{306}, size_t{310}}) {
        const std::string what = std::to_string(offset) + (map ? ", mapped" : ", read") + " of " +
                                 std::to_string(file.size());
        const std::vector<std::string> want = pieces_of(file.substr(offset), 1 << 20);
        test_support::install_memory_io();
        fs.files["LOG.TXT"].bytes = file;
        fs.maps = map;
        file_stamp stamp;
        const int handle = io->open_read("LOG.TXT", &stamp);
        ASSERT_TRUE(open_text_input_at(handle, offset, 4096, false, stamp.size)) << what;
        std::vector<std::string> got;
        std::string_view piece;
        while (read_piece(piece)) got.emplace_back(piece);
        EXPECT_EQ(shown(got), shown(want)) << what;
        const size_t z = file.find('\x1a');
        EXPECT_EQ(text_input_end(), z - offset) << what;
        EXPECT_EQ(fs.calls[static_cast<int>(io_call::seek)], map || offset == 0 ? 0u : 1u) << what;
        close_text_input();
      }
  // A file that cannot be read from there starts nothing.
  test_support::install_memory_io();
  fs.files["LOG.TXT"].bytes = bytes;
  fs.fail_at[static_cast<int>(io_call::seek)] = 1;
  file_stamp stamp;
  const int handle = io->open_read("LOG.TXT", &stamp);
  EXPECT_FALSE(open_text_input_at(handle, 4));
}

// Another program cuts the file short while it is read through the mapping: from
// the moment the mapping shows it, no piece is handed out any more; every piece
// handed out before is the file's own; no read failed, and the bytes counted fall
// short of the file's size as it was opened, so that the check of the log as
// read tells the change.
TEST_F(TextFileTest, AMappedFileCutShortEndsTheTextEarly) {
  for (const size_t longest : {common_only, with_long_lines}) {
    const mixed_lines m = mixed(6u << 20, longest);
    struct Case {
      const char* name;
      io_call before;  // the other program cuts the file before the nth call of this kind
      uint32_t nth;
      size_t size;     // what it leaves
      bool ctrl_z;     // a Ctrl-Z near the end of the file
    };
    const Case cases[] = {
        {"before the mapping, to nothing", io_call::map, 1, 0, false},
        {"before the mapping, to half", io_call::map, 1, 3u << 20, false},
        {"at the second window, to half", io_call::walk_map, 2, 3u << 20, false},
        {"at the fifth window, behind the walk", io_call::walk_map, 5, 3u << 20, false},
        {"at the fifth window, just ahead of the walk", io_call::walk_map, 5, (5u << 20) + 100, false},
        {"at the fifth window, by one byte", io_call::walk_map, 5, (6u << 20) - 1, false},
        {"with a Ctrl-Z ahead of the cut", io_call::walk_map, 5, (11u << 19), true},
    };
    for (const Case& c : cases) {
      test_support::install_memory_io();
      std::string bytes = m.bytes;
      if (c.ctrl_z) bytes.insert(bytes.size() - 100, "\x1a");
      fs.files["LOG.TXT"].bytes = bytes;
      // Before every call, to find the one of its kind.
      uint32_t seen = 0;
      fs.meddle_at = 1;
      fs.meddle = [&](io_call call) {
        if (call == c.before && ++seen == c.nth) fs.files["LOG.TXT"].bytes.resize(c.size);
        fs.meddle_at = fs.all_calls + 1;
      };
      const std::vector<std::string> got = mapped_pieces();
      const std::string what = std::string(c.name) + ", lines up to " + std::to_string(longest);
      EXPECT_GE(seen, c.nth) << what;
      EXPECT_LT(got.size(), m.pieces.size()) << what;
      EXPECT_EQ(got, first_of(m.pieces, got.size())) << what;
      EXPECT_FALSE(text_input_failed()) << what;
      EXPECT_FALSE(text_input_cut()) << what;
      EXPECT_LT(text_input_bytes(), bytes.size()) << what;
      close_text_input();
    }
  }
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
    open_text_input(io->open_read("LOG.TXT", &stamp));
    std::vector<std::string> got;
    std::string_view piece;
    while (read_piece(piece)) got.emplace_back(piece);
    EXPECT_TRUE(text_input_failed()) << c.name;
    EXPECT_EQ(shown(got), shown(c.want)) << c.name;
    close_text_input();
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
  open_text_input(io->open_read("LOG.TXT", &stamp));
  std::vector<std::string> got;
  std::string_view piece;
  while (read_piece(piece)) got.emplace_back(piece);
  EXPECT_FALSE(text_input_failed());
  EXPECT_EQ(shown(got), "[ab\\n]");
  close_text_input();
}

}  // namespace
