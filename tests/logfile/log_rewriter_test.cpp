#include "logfile/log_rewriter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "logfile/log_entry.h"
#include "support/entries.h"
#include "logfile/log_reader.h"
#include "logfile/text_file.h"
#include "run/run.h"
#include "base/errors.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "run/command_line.h"
#include "support/captured_output.h"
#include "support/memory_run_test.h"
#include "support/log_lines.h"
#include "support/memory_io.h"

namespace {

using test_support::ended_with;
using test_support::fs;
using test_support::dos;
using test_support::io_call;
using test_support::put;
using test_support::qso;

constexpr const char* source = "LETSEL$$.$T$";
constexpr const char* target = "LOG.TXT";

// Gives the i-th entry in file order letters[i]; a blank, or no letter at all
// beyond letters' end, leaves it without one.
void give_letters(std::string_view letters) {
  const std::vector<entry_ref> entries = test_support::entries_in_file_order();
  for (size_t i = 0; i < entries.size() && i < letters.size(); ++i)
    if (letters[i] != ' ') give_letter(entries[i], letter_index(letters[i]));
}

struct LogRewriter : test_support::memory_run_test {

  // Reads log as the reader does, gives the entries letters (the i-th entry
  // letters[i], a blank beyond), then lets the source hold rewrite_source (the log
  // itself when empty) and rewrites it into the target. The status the rewrite
  // ended with, -1 when it returned; message receives what it wrote to stderr.
  // The rewrite's calls are counted from one, so fail_at (set before) picks the
  // rewrite's own call.
  int rewrite(const std::string& log, std::string_view letters, const std::string& rewrite_source = {},
              std::string* message = nullptr) {
    fs.files[source].bytes = log;
    uint32_t fail_at[static_cast<int>(io_call::count)];
    std::copy(std::begin(fs.fail_at), std::end(fs.fail_at), fail_at);
    for (uint32_t& n : fs.fail_at) n = 0;
    const column_layout* layout_at_end = nullptr;
    EXPECT_EQ(ended_with([&] { layout_at_end = read_log(source); }), -1) << "reading " << log;
    std::copy(std::begin(fail_at), std::end(fail_at), fs.fail_at);
    give_letters(letters);
    if (!rewrite_source.empty()) fs.files[source].bytes = rewrite_source;
    for (uint32_t& n : fs.calls) n = 0;
    const test_support::captured r = test_support::capture_output([&] {
      file_stamp like;
      like.mode_bits = 0644;
      // The run closes the new log the rewrite hands back, and stops on a failed close.
      if (!io->close(rewrite_log(source, target, like, layout_at_end))) fail(code::disk_io);
    });
    if (message != nullptr) *message = r.err;
    return r.status;
  }

  std::string rewritten(const std::string& log, std::string_view letters) {
    EXPECT_EQ(rewrite(log, letters), -1) << "rewriting " << log;
    return fs.files.count(target) != 0 ? fs.files[target].bytes : "<missing>";
  }
};

TEST_F(LogRewriter, WritesTheLetterAtTheWritePositionWhenItLiesOnTheText) {
  const std::string call = qso("JA1ABC");  // "JA1ABC" at 13..18, "CW" at 63..64
  const std::string leading_blank = put(call, 0, ' ');
  const std::string no_line_feed = call.substr(0, call.size() - 1);
  struct Case {
    const char* name;
    const char* option;
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {"default position 56", "--", call, dos(put(call, 56, 'Q'))},
      {"last character before the line feed", "-W65", call, dos(put(call, 64, 'Q'))},
      {"the final line feed", "-W66", call, dos(call)},
      {"one past the line feed", "-W67", call, dos(call)},
      {"far past the end", "-W99", call, dos(call)},
      {"before the start", "-W0L", leading_blank, dos(leading_blank)},
      {"first character", "-W01", call, dos(put(call, 0, 'Q'))},
      {"end of the word at 13", "-WCL", call, dos(put(call, 18, 'Q'))},
      {"last character of a line without line feed", "-W65", no_line_feed, put(no_line_feed, 64, 'Q')},
      {"past a line without line feed", "-W66", no_line_feed, no_line_feed},
  };
  for (const Case& c : cases) {
    SetUp();
    parse_argument(c.option);
    EXPECT_EQ(rewritten(c.line, "Q"), c.want) << c.name;
    TearDown();
  }
}

TEST_F(LogRewriter, EntryWithoutLetterClearsTheOldOneAndModeLinesStayAsTheyAre) {
  // Letters of an earlier run stand at 56; the mode lines carry bytes there too.
  const std::string mode = "m mode line long enough to reach the letter column  XXXXXXXXXX\n";
  const std::string old_a = put(qso("JA1ABC"), 56, 'C');
  const std::string old_b = put(qso("JA1XYZ"), 56, 'Z');
  const std::string log = mode + old_a + mode + old_b + "m\n";
  EXPECT_EQ(rewritten(log, "B "), dos(mode + put(old_a, 56, 'B') + mode + put(old_b, 56, ' ') + "m\n"));
}

TEST_F(LogRewriter, WritesDosTextWhateverTheSourceHolds) {
  const std::string a = qso("JA1ABC");
  const std::string b = qso("JA1XYZ");
  const std::string with_nul = a.substr(0, 63) + std::string("C\0W\n", 4);
  struct Case {
    const char* name;
    std::string log;
    std::string want;
  };
  const Case cases[] = {
      {"LF line ends", a + b, dos(put(a, 56, 'K') + put(b, 56, 'L'))},
      {"CR LF line ends", dos(a + b), dos(put(a, 56, 'K') + put(b, 56, 'L'))},
      {"CR inside a line dropped", a.substr(0, 20) + "\r\r" + a.substr(20) + b,
       dos(put(a, 56, 'K') + put(b, 56, 'L'))},
      {"NUL copied", with_nul + b, dos(put(with_nul, 56, 'K') + put(b, 56, 'L'))},
      {"nothing from a Ctrl-Z on", dos(a + b) + "\x1A" + dos(b) + "\x1A", dos(put(a, 56, 'K') + put(b, 56, 'L'))},
      {"Ctrl-Z inside a line", dos(a) + b.substr(0, 61) + "\x1A" + "  CW\r\n",
       dos(put(a, 56, 'K')) + put(b.substr(0, 61), 56, 'L')},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(rewritten(c.log, "KL"), c.want) << c.name;
    TearDown();
  }
}

TEST_F(LogRewriter, NOrMWriteSpecUsesTheWideLayoutOnEveryLineOnceALongModeLineWasRead) {
  // The first data line is read in the narrow layout, the second in the wide one;
  // both are rewritten in the layout in force at the end of the log, the reading's
  // answer.
  std::string narrow = qso("JA1ABC");
  narrow.insert(65, "   0123456789");  // reaches past the wide N column 61
  std::string wide = "05-25 0627   JA1XYZ";
  wide.resize(92, '.');
  wide += "599/123 14  CW\n";  // M column 92, band at 99 in the wide layout
  const std::string long_mode = "m" + std::string(85, '-') + "\n";
  struct Case {
    const char* option;
    std::string want;
  };
  const Case cases[] = {
      {"-WN1", dos(put(narrow, 61, 'K') + long_mode + put(wide, 61, 'L'))},
      {"-WN3", dos(put(narrow, 63, 'K') + long_mode + put(wide, 63, 'L'))},
      // The narrow line has no text at the wide M column: it stays unchanged.
      {"-WML", dos(narrow + long_mode + put(wide, 94, 'L'))},
  };
  for (const Case& c : cases) {
    SetUp();
    parse_argument(c.option);
    EXPECT_EQ(rewritten(narrow + long_mode + wide, "KL"), c.want) << c.option;
    TearDown();
  }
}

TEST_F(LogRewriter, MoreDataLinesThanEntriesEndsWithCode5) {
  const std::string a = qso("JA1ABC");
  const std::string b = qso("JA1XYZ");
  std::string message;
  EXPECT_EQ(rewrite(a, "K", a + "m mode\n" + b, &message), 1);
  EXPECT_EQ(message, "error : file-node inconsistency");
}

TEST_F(LogRewriter, EntriesLeftOverWhenTheSourceEndsAreNoError) {
  const std::string a = qso("JA1ABC");
  const std::string b = qso("JA1XYZ");
  EXPECT_EQ(rewrite(a + b, "KL", a + "m mode\n"), -1);
  EXPECT_EQ(fs.files[target].bytes, dos(put(a, 56, 'K') + "m mode\n"));
}

TEST_F(LogRewriter, FailedFileOperationEndsWithCode10) {
  const std::string log = qso("JA1ABC") + qso("JA1XYZ");
  const std::string done = dos(put(qso("JA1ABC"), 56, 'K') + put(qso("JA1XYZ"), 56, 'L'));
  struct Case {
    const char* name;
    io_call call;
    uint32_t nth;
    std::string target_holds;
  };
  const Case cases[] = {
      {"source cannot be opened", io_call::open_read, 1, "<missing>"},
      {"target cannot be created", io_call::create, 1, "<missing>"},
      {"read error", io_call::read, 1, ""},
      {"write fails", io_call::write, 1, ""},
      {"sync fails", io_call::sync, 1, done},
      {"stamp of the new target fails", io_call::stamp, 1, ""},
      {"stamp of the target fails", io_call::stamp, 2, done},
      {"the target cannot be read back", io_call::open_read, 2, done},
      {"a read back fails", io_call::read, 3, done},
      {"target close fails", io_call::close, 3, done},
  };
  for (const Case& c : cases) {
    SetUp();
    fs.fail_at[static_cast<int>(c.call)] = c.nth;
    std::string message;
    EXPECT_EQ(rewrite(log, "KL", log, &message), 1) << c.name;
    EXPECT_EQ(message, "error : DISK I/O") << c.name;
    EXPECT_EQ(fs.files.count(target) != 0 ? fs.files[target].bytes : "<missing>", c.target_holds) << c.name;
    EXPECT_EQ(fs.files[source].bytes, log) << c.name;
    TearDown();
  }
}

// Another program appending to the new log while it is written: its line is never
// written over, and the rewrite ends with code 5 because the new log then holds
// more than the bytes written, or, appended once the new log is complete and
// checked, follows it. Tried before each call of the rewrite in turn.
TEST_F(LogRewriter, ALineAppendedToTheTargetIsKeptAndEndsWithCode5) {
  const std::string log = qso("JA1ABC") + qso("JA1XYZ");
  const std::string done = dos(put(qso("JA1ABC"), 56, 'K') + put(qso("JA1XYZ"), 56, 'L'));
  const std::string line = "appended by another program\r\n";
  EXPECT_EQ(rewrite(log, "KL"), -1);
  const uint32_t calls = fs.all_calls;
  int appended = 0;
  for (uint32_t at = 1; at <= calls; ++at) {
    SetUp();
    fs.meddle = [&](io_call) {
      if (fs.files.count(target) != 0) {
        test_support::append_as_another_program(target, line);
        ++appended;
      }
    };
    // The reading of the log before the rewrite counts calls too.
    fs.meddle_at = at;
    const int before = appended;
    std::string message;
    const int status = rewrite(log, "KL", log, &message);
    if (appended == before) {
      EXPECT_EQ(status, -1) << "call " << at;
    } else if (status == -1) {
      // Appended after the check, to the complete new log: the line follows it.
      EXPECT_EQ(fs.files[target].bytes, done + line) << "call " << at;
    } else {
      EXPECT_EQ(status, 1) << "call " << at;
      EXPECT_EQ(message, "error : file-node inconsistency") << "call " << at;
      EXPECT_NE(fs.files[target].bytes.find(line), std::string::npos) << "call " << at;
    }
    TearDown();
  }
  EXPECT_GT(appended, 0);
}

TEST_F(LogRewriter, SyncsTheTargetAndClosesBothFiles) {
  const std::string log = qso("JA1ABC");
  EXPECT_EQ(rewrite(log, "K"), -1);
  EXPECT_EQ(fs.calls[static_cast<int>(io_call::sync)], 1u);
  // The source, the target as read back, and the target.
  EXPECT_EQ(fs.calls[static_cast<int>(io_call::close)], 3u);
}

TEST_F(LogRewriter, WriteFailureInALargeLogKeepsTheWholeLinesWrittenBefore) {
  std::string log;
  std::string want;
  // More than one write's worth and less than two: the second write fails.
  size_t lines = 0;
  for (; want.size() < text_chunk * 3 / 2; ++lines) {
    log += qso("JA1ABC");
    want += dos(put(qso("JA1ABC"), 56, 'K'));
  }
  fs.fail_at[static_cast<int>(io_call::write)] = 2;
  std::string message;
  EXPECT_EQ(rewrite(log, std::string(lines, 'K'), log, &message), 1);
  EXPECT_EQ(message, "error : DISK I/O");
  const std::string& got = fs.files[target].bytes;
  ASSERT_GT(got.size(), want.size() / 2);
  ASSERT_LT(got.size(), want.size());
  EXPECT_EQ(got, want.substr(0, got.size()));
  EXPECT_TRUE(got.ends_with("\r\n"));
}

// A failure in the middle of the rewrite ends the process; its exit writes out the
// lines still buffered, so the new log holds everything rewritten before.
TEST(LogRewriterExit, ExitAfterAFailureWritesOutTheLinesBuffered) {
  std::string pattern = (std::filesystem::temp_directory_path() / "letsel-rewrite-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string from = (dir / "LETSEL$$.$T$").string();
  const std::string to = (dir / "LOG.TXT").string();
  const std::string a = qso("JA1ABC");
  const std::string b = qso("JA1XYZ");
  const auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  const auto run_child = [&] {
    reset_settings();
    release_run();
    write(from, a + b);
    const column_layout* const layout = read_log(from.c_str());
    give_letters("KL");
    write(from, a + b + b);
    file_stamp like;
    like.mode_bits = 0644;
    rewrite_log(from.c_str(), to.c_str(), like, layout);
  };
  EXPECT_EXIT(run_child(), ::testing::ExitedWithCode(1), "^error : file-node inconsistency$");
  std::ifstream in(to, std::ios::binary);
  std::ostringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), dos(put(a, 56, 'K') + put(b, 56, 'L')));
  std::filesystem::remove_all(dir);
}

}  // namespace
