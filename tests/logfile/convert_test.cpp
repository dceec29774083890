// The converter's core: the text-mode form of a file's bytes in one pass, which
// must be exactly what reading the bytes in pieces and writing every piece gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_io.h"
#include "logfile/text_file.h"
#include "support/memory_io.h"

namespace {

using test_support::fs;

// The new log as the pieces-written way makes it: the file read in pieces (with
// reads of at most read_size bytes), each piece written out.
std::string written_piece_by_piece(const std::string& bytes, size_t read_size) {
  text_input reader;
  text_output writer;
  test_support::install_memory_io();
  fs.files["LOG.TXT"].bytes = bytes;
  fs.read_size = read_size;
  file_stamp stamp;
  const int in = io->open_read("LOG.TXT", &stamp);
  const int out = io->create("NEW.TXT", stamp);
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  open_text_input(reader, in);
  open_text_output(writer, out);
  std::string_view piece;
  while (read_piece(reader, piece)) write_piece(writer, piece, -1, ' ');
  EXPECT_FALSE(text_input_failed(reader));
  (void)end_text_output(writer);
  close_text_input(reader);
  const std::string made = fs.files["NEW.TXT"].bytes;
  drop_text_output(writer);
  test_support::uninstall_memory_io();
  return made;
}

// The converter over the bytes cut into parts at the given places, as its thread
// takes them: each part converted on its own, none after the one where the text
// ended.
std::string converted(const std::string& bytes, const std::vector<size_t>& cuts, bool* ended_at_all) {
  std::string made;
  size_t from = 0;
  *ended_at_all = false;
  for (size_t i = 0; i <= cuts.size() && !*ended_at_all; ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    const std::string part = bytes.substr(from, to - from);
    // Only the room the converter is promised, so that a write past it shows
    // under a sanitizer.
    std::vector<char> out(2 * part.size() + 16);
    const size_t n = convert_to_text_mode(part.data(), part.size(), out.data(), ended_at_all);
    EXPECT_LE(n, 2 * part.size());
    made.append(out.data(), n);
    from = to;
  }
  return made;
}

std::string data(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

struct Case {
  const char* name;
  std::string bytes;
};

std::vector<Case> line_kinds() {
  const std::string line = data(70) + "\n";
  std::string nul = line;
  nul[3] = '\0';
  nul[40] = '\0';
  return {
      {"empty", ""},
      {"LF lines", line + line + line},
      {"CR LF lines", data(70) + "\r\n" + data(40) + "\r\n"},
      {"lone CRs", data(20) + "\r" + data(30) + "\r" + line},
      {"only CRs", std::string(40, '\r')},
      {"CR CR LF", data(33) + "\r\r\n" + data(17) + "\r\r\n"},
      {"a CR before a Ctrl-Z", line + "abc\r\x1a" + line},
      {"a Ctrl-Z inside a line, a long tail", line + "abc\x1a" + std::string(5000, '\r') + line + line},
      {"a Ctrl-Z after the last LF, a long tail", line + "\x1a" + std::string(5000, '\n')},
      {"a Ctrl-Z first", "\x1a" + line},
      {"CRs at the end", line + "\r\r\r"},
      {"no line end at the end", line + data(50)},
      {"a line longer than a piece", data(600) + "\n" + data(255) + "\n" + data(256) + "\r\n"},
      {"NUL bytes", nul + nul + std::string(20, '\0')},
      {"every byte", [] {
         std::string all;
         for (int round = 0; round < 3; ++round)
           for (int b = 0; b < 256; ++b)
             if (b != 0x1A) all += static_cast<char>(b);
         return all + "\x1a" + "after";
       }()},
      {"specials packed together", "\n\r\n\r\r\n\n\n\r" + data(15) + "\n" + data(16) + "\r" + data(17) + "\n\x1a\n"},
  };
}

TEST(Converter, GivesWhatWritingEveryPieceGives) {
  for (const Case& c : line_kinds()) {
    const std::string want = written_piece_by_piece(c.bytes, size_t{1} << 20);
    // The reader's own ways agree among themselves first.
    for (const size_t read_size : {size_t{1}, size_t{97}, size_t{1} << 20})
      ASSERT_EQ(written_piece_by_piece(c.bytes, read_size), want) << c.name << ", reads of " << read_size;
    bool ended = false;
    EXPECT_EQ(converted(c.bytes, {}, &ended), want) << c.name;
    EXPECT_EQ(ended, c.bytes.find('\x1a') != std::string::npos) << c.name;
  }
}

// The converter holds no state between its parts: cut anywhere, once or twice,
// the parts give the same bytes, and the text ends in the part of the Ctrl-Z.
TEST(Converter, AnyCutOfTheBytesConvertsTheSame) {
  for (const Case& c : line_kinds()) {
    bool ended = false;
    const std::string want = converted(c.bytes, {}, &ended);
    const size_t size = c.bytes.size();
    const size_t step = size > 600 ? 7 : 1;
    for (size_t a = 0; a <= size; a += step) {
      EXPECT_EQ(converted(c.bytes, {a}, &ended), want) << c.name << ", cut at " << a;
      for (size_t b = a; b <= size && b < a + 40; ++b)
        ASSERT_EQ(converted(c.bytes, {a, b}, &ended), want) << c.name << ", cut at " << a << " and " << b;
    }
  }
}

}  // namespace
