#include "run/run.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/locale_and_console.h"
#include "base/settings.h"
#include "run/command_line.h"
#include "support/captured_output.h"
#include "support/memory_run_test.h"
#include "support/log_lines.h"
#include "support/memory_io.h"
#include "support/table_code.h"

namespace {

using test_support::dos;
using test_support::fs;
using test_support::io_call;
using test_support::put;
using test_support::qso;

constexpr const char* log_path = "LOG.TXT";
constexpr const char* temporary_path = "LETSEL$$.$T$";
constexpr const char* backup_path = "$OG.TXT";
constexpr const char* missing = "<missing>";

// The worked example of the scheduler as a log: the four calls get B, Y, C, L.
const std::string as_read = "m worked example\n" + qso("ABC") + qso("XYC") + qso("QBC") + qso("KLM");
const std::string rewritten = dos("m worked example\n" + put(qso("ABC"), 56, 'B') + put(qso("XYC"), 56, 'Y') +
                                  put(qso("QBC"), 56, 'C') + put(qso("KLM"), 56, 'L'));
const std::string old_backup = "the backup of an earlier run\r\n";
const std::string stale_temporary = "left by an earlier run\r\n";

using RunDriver = test_support::memory_run_test;

std::string holds(const char* path) { return fs.files.count(path) != 0 ? fs.files[path].bytes : missing; }

// Another program appends line to the log's name right after the run creates a
// file there: before the first byte of the rewrite.
void append_right_after_the_creation(const std::string& line) {
  fs.before_every = [line, created = false](io_call call) mutable {
    if (call == io_call::create) created = true;
    else if (created) {
      created = false;
      test_support::append_as_another_program(log_path, line);
    }
  };
}

// Runs the program on its arguments; the exit status, stderr into message.
int run_program(const std::vector<const char*>& args, std::string* message = nullptr) {
  int status = -1;
  const test_support::captured r = test_support::capture_output([&] {
    for (const char* a : args) parse_argument(a);
    status = run();
  });
  if (message != nullptr) *message = r.err;
  release_run();
  return r.status >= 0 ? r.status : status;
}

// Which file holds what after a run that met a failure, or none, at each step, on
// a file system without unnamed files, where the new log is written under the
// log's name from the pre-run copy. A failure while it is written puts the log as
// read back, the partial new log removed; a check that cannot be made once the
// new log is in place keeps the pre-run copy beside it.
TEST_F(RunDriver, EveryStepAndEveryFailureLeavesTheFilesOfTheStateTable) {
  struct Case {
    const char* name;
    bool backup_before = false;
    bool temporary_before = false;
    io_call call = io_call::rename;  // the call whose nth fails
    uint32_t nth = 0;                // 0: none fails
    int status;
    std::string message;
    std::string log, temporary, backup;  // what each name holds after the run
  };
  const std::string disk_io = "error : DISK I/O";
  const std::string no_file = "error : " + std::string(error_message(code::file_missing, locale_or_console_says_utf8()));
  const Case cases[] = {
      {.name = "first run", .status = 0, .message = "", .log = rewritten, .temporary = missing, .backup = as_read},
      {.name = "backup present: pre-run copy deleted", .backup_before = true, .status = 0, .message = "",
       .log = rewritten, .temporary = missing, .backup = old_backup},
      {.name = "temporary file present", .temporary_before = true, .status = 1, .message = disk_io, .log = as_read,
       .temporary = stale_temporary, .backup = missing},
      {.name = "temporary file and backup present", .backup_before = true, .temporary_before = true, .status = 1,
       .message = disk_io, .log = as_read, .temporary = stale_temporary, .backup = old_backup},
      {.name = "the link cannot be read", .call = io_call::read_link, .nth = 1, .status = 1, .message = no_file,
       .log = as_read, .temporary = missing, .backup = missing},
      {.name = "first rename fails", .backup_before = true, .call = io_call::rename, .nth = 1, .status = 1,
       .message = disk_io, .log = as_read, .temporary = missing, .backup = old_backup},
      {.name = "the look at the log's name after its lock fails", .backup_before = true, .call = io_call::look,
       .nth = 1, .status = 1, .message = disk_io, .log = as_read, .temporary = missing, .backup = old_backup},
      {.name = "the look after the first rename fails: the log put back", .call = io_call::look, .nth = 2,
       .status = 1, .message = disk_io, .log = as_read, .temporary = missing, .backup = missing},
      {.name = "new log cannot be created: the log put back", .call = io_call::create, .nth = 1, .status = 1,
       .message = disk_io, .log = as_read, .temporary = missing, .backup = missing},
      {.name = "the log's text cannot be read again: nothing changed", .call = io_call::open_read, .nth = 2,
       .status = 1, .message = disk_io, .log = as_read, .temporary = missing, .backup = missing},
      {.name = "copy cannot be opened: the log put back", .call = io_call::open_read, .nth = 4, .status = 1,
       .message = disk_io, .log = as_read, .temporary = missing, .backup = missing},
      {.name = "new log read back cannot be opened: the log put back", .backup_before = true,
       .call = io_call::open_read, .nth = 5, .status = 1, .message = disk_io, .log = as_read, .temporary = missing,
       .backup = old_backup},
      {.name = "write fails: the log put back", .backup_before = true, .call = io_call::write, .nth = 1,
       .status = 1, .message = disk_io, .log = as_read, .temporary = missing, .backup = old_backup},
      {.name = "sync fails: the log put back", .call = io_call::sync, .nth = 1, .status = 1, .message = disk_io,
       .log = as_read, .temporary = missing, .backup = missing},
      {.name = "stamp after reading fails", .call = io_call::stamp, .nth = 1, .status = 1, .message = disk_io,
       .log = as_read, .temporary = missing, .backup = missing},
      {.name = "stamp of the new log fails: the log put back", .call = io_call::stamp, .nth = 2, .status = 1,
       .message = disk_io, .log = as_read, .temporary = missing, .backup = missing},
      {.name = "stamp of the written new log fails: the log put back", .call = io_call::stamp, .nth = 3,
       .status = 1, .message = disk_io, .log = as_read, .temporary = missing, .backup = missing},
      {.name = "the look after the text at the temporary name is read fails: the log put back",
       .call = io_call::look, .nth = 3, .status = 1, .message = disk_io, .log = as_read, .temporary = missing,
       .backup = missing},
      {.name = "look at the pre-run copy fails", .call = io_call::look, .nth = 4, .status = 1, .message = disk_io,
       .log = rewritten, .temporary = as_read, .backup = missing},
      {.name = "the look after the pre-run copy's text is read fails", .call = io_call::look, .nth = 5,
       .status = 1, .message = disk_io, .log = rewritten, .temporary = as_read, .backup = missing},
      {.name = "the look after the text is read, right before the copy's delete, fails", .backup_before = true,
       .call = io_call::look, .nth = 8, .status = 1, .message = disk_io, .log = rewritten, .temporary = as_read,
       .backup = old_backup},
      {.name = "second rename fails, no backup: copy kept", .call = io_call::rename, .nth = 2, .status = 255,
       .message = "", .log = rewritten, .temporary = as_read, .backup = missing},
      {.name = "second rename fails, backup present: copy deleted", .backup_before = true, .call = io_call::rename,
       .nth = 2, .status = 0, .message = "", .log = rewritten, .temporary = missing, .backup = old_backup},
      {.name = "directory sync fails, first run", .call = io_call::sync_directory, .nth = 1, .status = 1,
       .message = disk_io, .log = rewritten, .temporary = missing, .backup = as_read},
      {.name = "directory sync fails, later run", .backup_before = true, .call = io_call::sync_directory, .nth = 1,
       .status = 1, .message = disk_io, .log = rewritten, .temporary = as_read, .backup = old_backup},
      {.name = "close of the new log fails, first run", .call = io_call::close, .nth = 6, .status = 1,
       .message = disk_io, .log = rewritten, .temporary = missing, .backup = as_read},
      {.name = "close of the new log fails, later run", .backup_before = true, .call = io_call::close, .nth = 6,
       .status = 1, .message = disk_io, .log = rewritten, .temporary = as_read, .backup = old_backup},
      {.name = "the last look at the backup fails: the copy back beside the new log", .call = io_call::look,
       .nth = 6, .status = 1, .message = disk_io, .log = rewritten, .temporary = as_read, .backup = missing},
      {.name = "look at the backup fails", .backup_before = true, .call = io_call::look, .nth = 6, .status = 255,
       .message = "", .log = rewritten, .temporary = as_read, .backup = old_backup},
      {.name = "look at the copy before its delete fails", .backup_before = true, .call = io_call::look, .nth = 7,
       .status = 1, .message = disk_io, .log = rewritten, .temporary = as_read, .backup = old_backup},
      {.name = "backup present, delete fails", .backup_before = true, .call = io_call::remove, .nth = 1,
       .status = 255, .message = "", .log = rewritten, .temporary = as_read, .backup = old_backup},
      {.name = "no backup, a delete would fail", .call = io_call::remove, .nth = 1, .status = 0, .message = "",
       .log = rewritten, .temporary = missing, .backup = as_read},
  };
  for (const Case& c : cases) {
    SetUp();
    fs.has_unnamed_files = false;
    fs.files[log_path].bytes = as_read;
    if (c.backup_before) fs.files[backup_path].bytes = old_backup;
    if (c.temporary_before) fs.files[temporary_path].bytes = stale_temporary;
    fs.fail_at[static_cast<int>(c.call)] = c.nth;
    std::string message;
    EXPECT_EQ(run_program({"--"}, &message), c.status) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(holds(log_path), c.log) << c.name;
    EXPECT_EQ(holds(temporary_path), c.temporary) << c.name;
    EXPECT_EQ(holds(backup_path), c.backup) << c.name;
    EXPECT_EQ(fs.files.size(), static_cast<size_t>((c.log != missing) + (c.temporary != missing) + (c.backup != missing)))
        << c.name;
    TearDown();
  }
}

// Where the letter goes at the edges of the rules, on both ways of making the new
// log: -W01 writes the line's first character (position 0, which the unnamed
// new log's letters must reach too), and -WN1 after a switch that directly
// follows a first data line of two pieces writes each piece, a data line of its
// own, at its column 62, the write position of the wide layout, not 41.
TEST_F(RunDriver, TheLetterAtTheEdgesOfTheWritePosition) {
  const std::string at_first = dos("m worked example\n" + put(qso("ABC"), 0, 'B') + put(qso("XYC"), 0, 'Y') +
                                   put(qso("QBC"), 0, 'C') + put(qso("KLM"), 0, 'L'));
  std::string first_piece = qso("JA1LONG");
  first_piece.pop_back();
  first_piece.resize(255, ' ');
  const std::string two_pieces = dos(first_piece + qso("JA2LONG")) + "m" + std::string(90, '-') + "\r\n";
  for (const bool unnamed : {true, false}) {
    for (const bool crlf : {true, false}) {
      SetUp();
      fs.has_unnamed_files = unnamed;
      fs.files[log_path].bytes = crlf ? dos(as_read) : as_read;
      const std::string what = std::string(unnamed ? "unnamed" : "rewrite") + (crlf ? ", CR LF" : ", LF");
      EXPECT_EQ(run_program({"--", "-W01"}), 0) << what;
      EXPECT_EQ(holds(log_path), at_first) << what;
      TearDown();
    }
    SetUp();
    fs.has_unnamed_files = unnamed;
    fs.files[log_path].bytes = two_pieces;
    EXPECT_EQ(run_program({"--", "-WN1"}), 0) << unnamed;
    const std::string got = holds(log_path);
    ASSERT_EQ(got.size(), two_pieces.size()) << unnamed;
    for (size_t i = 0; i < got.size(); ++i) {
      if (i == 61 || i == 255 + 61) {
        EXPECT_TRUE(got[i] >= 'A' && got[i] <= 'Z') << unnamed << " " << i << " " << got[i];
      } else if (got[i] != two_pieces[i]) {
        ADD_FAILURE() << (unnamed ? "unnamed" : "rewrite") << ": byte " << i << " changed to " << got[i];
      }
    }
    TearDown();
  }
}

// A full FAT disk on the way without unnamed files: a write that fails but leaves
// its start in the file, and a size counted up to the next cluster with zeros; or
// one that leaves its start alone; or writes and a sync that all succeed while the
// file holds less than was written. The new log is then the run's own bytes,
// whatever the file system made of them: it goes, and the log as read goes back
// (code 10). A line that another program appended to the partial new log before
// a failing sync is not the run's: both files stay.
TEST_F(RunDriver, WhatAFullFatDiskMakesOfTheNewLogPutsTheLogBack) {
  std::string big;
  for (int i = 0; big.size() < (3u << 20) / 2; ++i) big += qso("JA" + std::to_string(i % 10) + "ABC");
  const std::string line = "appended by another program\r\n";
  struct Case {
    const char* name;
    uint32_t write_fails, sync_fails;
    size_t keeps, rounds_to, sync_loses;
    bool appends;
  };
  const Case cases[] = {
      {"a failed write keeps its start, the size rounded up with zeros", 2, 0, 2000, 2048, 0, false},
      {"a failed write keeps its start", 2, 0, 1000, 0, 0, false},
      {"a failed write keeps nothing, the size rounded up", 2, 0, 0, 4096, 0, false},
      {"the sync loses what it was given", 0, 0, 0, 0, 882, false},
      {"a line appended before a failing sync", 0, 1, 0, 0, 0, true},
  };
  for (const bool later_run : {false, true}) {
    for (const Case& c : cases) {
      SetUp();
      fs.has_unnamed_files = false;
      fs.files[log_path].bytes = big;
      if (later_run) fs.files[backup_path].bytes = old_backup;
      fs.fail_at[static_cast<int>(io_call::write)] = c.write_fails;
      fs.fail_at[static_cast<int>(io_call::sync)] = c.sync_fails;
      fs.failed_write_keeps = c.keeps;
      fs.size_rounds_to = c.rounds_to;
      fs.sync_loses = c.sync_loses;
      if (c.appends) {
        fs.before_every = [&](io_call call) {
          if (call == io_call::sync && fs.calls[static_cast<int>(io_call::sync)] == 0)
            test_support::append_as_another_program(log_path, line);
        };
      }
      const std::string what = std::string(c.name) + (later_run ? ", later run" : ", first run");
      std::string message;
      EXPECT_EQ(run_program({"--"}, &message), 1) << what;
      EXPECT_EQ(message, "error : DISK I/O") << what;
      if (c.appends) {
        EXPECT_TRUE(holds(log_path).ends_with(line)) << what;
        EXPECT_EQ(holds(temporary_path), big) << what;
      } else {
        EXPECT_EQ(holds(log_path), big) << what;
        EXPECT_EQ(holds(temporary_path), missing) << what;
      }
      EXPECT_EQ(holds(backup_path), later_run ? old_backup : missing) << what;
      TearDown();
    }
  }
}

// Where the file system moves no time on a write (FAT through FUSE), another
// program that overwrites bytes of the log through a handle it holds, keeping its
// size, is seen by the bytes alone: at any step from the read to the run's last
// look, the run ends with status 0 only where the new log holds the write too,
// and otherwise with code 5, the write kept under one of the names.
TEST_F(RunDriver, AWriteThatMovesNoTimeIsSeenUpToTheLastLook) {
  const auto overwrite = [] {
    for (auto& [name, file] : fs.files)
      if (file.bytes == as_read) file.bytes[2] = 'W';
  };
  for (const bool later_run : {false, true}) {
    std::vector<io_call> calls;
    const auto prepare = [&] {
      SetUp();
      fs.has_unnamed_files = false;
      fs.times_move = false;
      fs.files[log_path].bytes = as_read;
      if (later_run) fs.files[backup_path].bytes = old_backup;
    };
    prepare();
    fs.before_every = [&](io_call call) { calls.push_back(call); };
    ASSERT_EQ(run_program({"--"}), 0);
    TearDown();
    // The last read of the run, which finds the end of the backup's bytes: the
    // last look at the log as read is over by then.
    size_t last_read = 0;
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i] == io_call::read) last_read = i + 1;
    int code_5 = 0;
    for (uint32_t at = 1; at <= calls.size(); ++at) {
      prepare();
      fs.meddle_at = at;
      fs.meddle = [&](io_call) { overwrite(); };
      std::string message;
      const int status = run_program({"--"}, &message);
      const std::string what = std::string(later_run ? "later run" : "first run") + ", written before call " +
                               std::to_string(at) + " of " + std::to_string(calls.size());
      std::string written = as_read;
      written[2] = 'W';
      if (status == 0) {
        EXPECT_TRUE(holds(log_path)[2] == 'W' || at >= last_read) << what;
      } else {
        ++code_5;
        EXPECT_EQ(message, "error : file-node inconsistency") << what;
        EXPECT_TRUE(holds(log_path) == written || holds(temporary_path) == written || holds(backup_path) == written)
            << what;
      }
      TearDown();
    }
    EXPECT_GT(code_5, 0);
  }
}

// The same where the file system has unnamed files: the new log is made while the
// log is read, copied by the system where the log is CR LF already, and takes the
// log's name only after the first rename; every failure before that changes
// nothing at all, a failure to make the unnamed file included, and a failed link
// puts the log back.
TEST_F(RunDriver, TheUnnamedNewLogChangesNothingUntilItIsWhole) {
  struct Case {
    const char* name;
    bool backup_before = false;
    io_call call = io_call::rename;  // the call whose nth fails
    uint32_t nth = 0;                // 0: none fails
    int status;
    const char* message;
    std::string log, temporary, backup;  // what each name holds after the run
  };
  const std::string disk_io = "error : DISK I/O";
  const Case cases[] = {
      {.name = "first run", .status = 0, .message = "", .log = rewritten, .temporary = missing, .backup = as_read},
      {.name = "later run", .backup_before = true, .status = 0, .message = "", .log = rewritten,
       .temporary = missing, .backup = old_backup},
      {.name = "the unnamed file cannot be made", .call = io_call::create_unnamed, .nth = 1, .status = 1,
       .message = disk_io.c_str(), .log = as_read, .temporary = missing, .backup = missing},
      {.name = "the copy fails", .call = io_call::copy, .nth = 1, .status = 1, .message = disk_io.c_str(),
       .log = as_read, .temporary = missing, .backup = missing},
      {.name = "the converter's read fails", .call = io_call::convert_read, .nth = 1, .status = 1,
       .message = disk_io.c_str(), .log = as_read, .temporary = missing, .backup = missing},
      {.name = "the converter's write fails", .call = io_call::convert_write, .nth = 1, .status = 1,
       .message = disk_io.c_str(), .log = as_read, .temporary = missing, .backup = missing},
      {.name = "the converter's sync fails", .call = io_call::convert_sync, .nth = 1, .status = 1,
       .message = disk_io.c_str(), .log = as_read, .temporary = missing, .backup = missing},
      {.name = "a letter's write fails", .backup_before = true, .call = io_call::write_at, .nth = 1, .status = 1,
       .message = disk_io.c_str(), .log = as_read, .temporary = missing, .backup = old_backup},
      {.name = "the sync fails", .call = io_call::sync, .nth = 1, .status = 1, .message = disk_io.c_str(),
       .log = as_read, .temporary = missing, .backup = missing},
      {.name = "the stamp of the new log fails", .call = io_call::stamp, .nth = 2, .status = 1,
       .message = disk_io.c_str(), .log = as_read, .temporary = missing, .backup = missing},
      {.name = "the first rename fails", .backup_before = true, .call = io_call::rename, .nth = 1, .status = 1,
       .message = disk_io.c_str(), .log = as_read, .temporary = missing, .backup = old_backup},
      {.name = "the link fails: the log put back", .call = io_call::link_unnamed, .nth = 1, .status = 1,
       .message = disk_io.c_str(), .log = as_read, .temporary = missing, .backup = missing},
      {.name = "the sync after the link fails, first run", .call = io_call::sync, .nth = 2, .status = 1,
       .message = disk_io.c_str(), .log = rewritten, .temporary = missing, .backup = as_read},
      {.name = "the sync after the link fails, later run", .backup_before = true, .call = io_call::sync, .nth = 2,
       .status = 1, .message = disk_io.c_str(), .log = rewritten, .temporary = as_read, .backup = old_backup},
      {.name = "the directory sync fails, first run", .call = io_call::sync_directory, .nth = 1, .status = 1,
       .message = disk_io.c_str(), .log = rewritten, .temporary = missing, .backup = as_read},
      {.name = "the directory sync fails, later run", .backup_before = true, .call = io_call::sync_directory,
       .nth = 1, .status = 1, .message = disk_io.c_str(), .log = rewritten, .temporary = as_read,
       .backup = old_backup},
      {.name = "the close fails", .call = io_call::close, .nth = 1, .status = 1, .message = disk_io.c_str(),
       .log = rewritten, .temporary = missing, .backup = as_read},
  };
  // The worked example with LF line ends, converted, and with CR LF, copied by
  // the system; the same again on a file system that cannot copy (a CR LF log is
  // converted then), and where the converter cannot run (the pieces are written).
  for (const bool crlf : {false, true}) {
    for (const bool copies : {true, false}) {
     for (const bool converts : {true, false}) {
      const std::string log = crlf ? dos(as_read) : as_read;
      for (const Case& c : cases) {
        SetUp();
        fs.copies = copies;
        fs.converts = converts;
        fs.files[log_path].bytes = log;
        if (c.backup_before) fs.files[backup_path].bytes = old_backup;
        fs.fail_at[static_cast<int>(c.call)] = c.nth;
        const std::string what = std::string(c.name) + (crlf ? ", CR LF" : ", LF") + (copies ? "" : ", no copy") +
                                 (converts ? "" : ", no converter");
        std::string message;
        const int status = run_program({"--"}, &message);
        // Without the system's copy, a failing copy is never called; the converter
        // only where the copy is not.
        const bool copy_case = c.call == io_call::copy && c.nth != 0;
        const bool convert_case = c.call == io_call::convert_read || c.call == io_call::convert_write ||
                                  c.call == io_call::convert_sync;
        const bool converted = converts && (!crlf || !copies);
        const bool skipped = (copy_case && (!crlf || !copies)) || (convert_case && !converted);
        const auto as_log = [&](const std::string& want) { return want == as_read ? log : want; };
        EXPECT_EQ(status, skipped ? 0 : c.status) << what;
        EXPECT_EQ(message, skipped ? "" : c.message) << what;
        EXPECT_EQ(holds(log_path), skipped ? rewritten : as_log(c.log)) << what;
        EXPECT_EQ(holds(temporary_path), skipped ? missing : as_log(c.temporary)) << what;
        EXPECT_EQ(holds(backup_path), skipped ? log : as_log(c.backup)) << what;
        TearDown();
      }
     }
    }
  }
}

// Every way of making the new log gives the same bytes: the temporary copy, the
// unnamed file written piece by piece, the unnamed file made by the converter, and
// the unnamed file copied by the system up to the first line that is not its own
// bytes in text mode (an LF line end, a lone CR, a line longer than a piece, a
// Ctrl-Z with text after it), wherever in the log and in its reads that line
// comes, and converted or written from there. A wide layout that the write
// position follows, switched on after data lines, gives the unnamed file up.
TEST_F(RunDriver, EveryWayOfMakingTheNewLogGivesTheSameBytes) {
  std::string crlf_lines;
  for (int i = 0; i < 60; ++i) crlf_lines += dos(qso("JA" + std::to_string(i) + "X" + std::string(1, char('A' + i % 26)), i % 2 ? "14" : "7"));
  // Calls whose key characters are digits, which give no entry a letter.
  std::string no_letters;
  for (int i = 0; i < 60; ++i) no_letters += dos(qso("JA" + std::to_string(1000 + i), i % 2 ? "14" : "7"));
  const std::string long_mode = "m" + std::string(90, '-') + "\r\n";
  // A data line of two pieces, each with its band in place.
  std::string first_piece = qso("JA1LONG");
  first_piece.pop_back();
  first_piece.resize(255, ' ');
  const std::string long_line = dos(first_piece + qso("JA2LONG"));
  // The same lines with other line ends.
  std::string lf_lines;
  for (int i = 0; i < 60; ++i) lf_lines += qso("JA" + std::to_string(i) + "L" + std::string(1, char('A' + i % 26)), i % 2 ? "14" : "21");
  // A CR that ends no line, in every line, which text mode drops.
  std::string lone_crs, cr_cr_lf;
  for (size_t at = 0, line = 0; at < lf_lines.size(); ++at) {
    if (lf_lines[at] == '\n') line = 0;
    else if (++line == 3) lone_crs += '\r';
    lone_crs += lf_lines[at];
  }
  for (char c : lf_lines) cr_cr_lf += c == '\n' ? std::string("\r\r\n") : std::string(1, c);
  const std::string long_line_lf = first_piece + qso("JA2LONG");
  std::string nul_line = qso("JA1NUL");
  nul_line[5] = '\0';
  nul_line[70] = '\0';
  // What follows a Ctrl-Z: never read, never in the new log.
  const std::string tail = std::string(3000, '\r') + crlf_lines + std::string(3000, '\n');
  // Data lines of the wide layout, band at position 99.
  std::string wide_lines;
  for (int i = 0; i < 20; ++i) {
    std::string w = qso("JH" + std::to_string(i) + "W" + std::string(1, char('A' + i % 26)));
    w.pop_back();
    w.resize(99, ' ');
    wide_lines += dos(w + "14\n");
  }
  // More lines than the reader hands on at once, with mode lines and letters of
  // an earlier run between.
  std::string many_lines;
  for (int i = 0; i < 1000; ++i) {
    if (i % 97 == 0) many_lines += "m mode\r\n";
    std::string q = qso("JA" + std::to_string(i) + "M" + std::string(1, char('A' + i % 26)), i % 3 ? "14" : "7");
    if (i % 131 == 0) q = put(q, 56, 'Q');
    many_lines += dos(q);
  }
  struct Case {
    const char* name;
    std::string log;
    std::vector<const char*> args;
  };
  const Case cases[] = {
      {"CR LF throughout", crlf_lines, {"--"}},
      {"more lines than a batch", many_lines, {"--"}},
      {"more lines than a batch, an LF line end late", many_lines + qso("JR1LF") + many_lines, {"--"}},
      {"more lines than a batch, the six keys", many_lines, {"--", "-RC\"CLC#C$C1C2"}},
      {"an LF line end late", crlf_lines + qso("JR1LF") + crlf_lines, {"--"}},
      {"a lone CR late", crlf_lines + "m lone\rCR\r\n" + crlf_lines, {"--"}},
      {"a long line late", crlf_lines + long_line + crlf_lines, {"--"}},
      {"a Ctrl-Z with text after", crlf_lines + "\x1a" + crlf_lines, {"--"}},
      {"a Ctrl-Z at the end", crlf_lines + "\x1a", {"--"}},
      // CRs that make no piece of their own: the copy must not keep them.
      {"a lone CR before a Ctrl-Z", crlf_lines + "\r\x1a" + crlf_lines, {"--"}},
      {"lone CRs at the end", crlf_lines + "\r\r", {"--"}},
      {"no line end at the end", crlf_lines + qso("JA9END").substr(0, 70), {"--"}},
      {"LF throughout", as_read + as_read, {"--"}},
      {"lone CRs throughout", lone_crs, {"--"}},
      {"CR CR LF line ends", cr_cr_lf, {"--"}},
      {"LF, a CR before a Ctrl-Z", lf_lines + "\r\x1a" + lf_lines, {"--"}},
      {"LF, a Ctrl-Z inside a line, a long tail", lf_lines + qso("JA1ZZ").substr(0, 62) + "\x1a" + tail, {"--"}},
      {"LF, a Ctrl-Z after the last LF, a long tail", lf_lines + "\x1a" + tail, {"--"}},
      {"LF, CRs at the end", lf_lines + "\r\r\r", {"--"}},
      {"LF, no line end at the end", lf_lines + qso("JA9END").substr(0, 70), {"--"}},
      {"LF, lines longer than a piece", lf_lines + long_line_lf + lf_lines + std::string(600, 'm') + "\n", {"--"}},
      {"LF, NUL bytes", lf_lines + nul_line + lf_lines, {"--"}},
      {"LF, the six keys", lf_lines, {"--", "-RC\"CLC#C$C1C2"}},
      {"wide layout after data lines, write at N", crlf_lines + long_mode + wide_lines, {"--", "-WN1"}},
      {"wide layout after data lines, write at 57", crlf_lines + long_mode + wide_lines, {"--"}},
      {"wide layout before data lines, write at N", long_mode + wide_lines, {"--", "-WN1"}},
      {"letters there from an earlier run", dos(put(qso("AB1CD"), 56, 'Q') + put(qso("AB1CE"), 56, 'Z')), {"--"}},
      // The letters are written up to the last line that needs one: a lettered
      // entry, or a letter of an earlier run that a blank replaces, on the last line.
      {"only the last line lettered", no_letters + dos(qso("JA1XY", "7")), {"--"}},
      {"only the last line lettered, all bands", no_letters + dos(qso("JA1XY", "7")), {"--", "-A"}},
      {"a letter of an earlier run on the last line", crlf_lines + no_letters + dos(put(qso("JA1234"), 56, 'Q')),
       {"--"}},
  };
  for (const Case& c : cases) {
    SetUp();
    fs.has_unnamed_files = false;
    fs.files[log_path].bytes = c.log;
    ASSERT_EQ(run_program(c.args), 0) << c.name;
    const std::string want = holds(log_path);
    ASSERT_EQ(holds(backup_path), c.log) << c.name;
    TearDown();
    for (const bool copies : {true, false}) {
     for (const bool converts : {true, false}) {
      for (const size_t read_size : {size_t{1} << 20, size_t{300}, size_t{97}, size_t{1}}) {
        SetUp();
        fs.copies = copies;
        fs.converts = converts;
        fs.read_size = read_size;
        fs.files[log_path].bytes = c.log;
        const std::string what = std::string(c.name) + (copies ? ", copied" : "") + (converts ? ", converted" : ", written") +
                                 ", reads of " + std::to_string(read_size);
        EXPECT_EQ(run_program(c.args), 0) << what;
        EXPECT_EQ(holds(log_path), want) << what;
        EXPECT_EQ(holds(backup_path), c.log) << what;
        EXPECT_EQ(fs.files.size(), 2u) << what;
        const bool linked = fs.calls[static_cast<int>(io_call::link_unnamed)] == 1;
        EXPECT_EQ(linked, std::string(c.name) != "wide layout after data lines, write at N") << what;
        // Where the system cannot copy, the converter makes the new log, if it can run.
        const uint32_t converter_reads = fs.calls[static_cast<int>(io_call::convert_read)];
        if (!converts) {
          EXPECT_EQ(converter_reads, 0u) << what;
        } else if (!copies && linked) {
          EXPECT_GT(converter_reads, 0u) << what;
        }
        TearDown();
      }
     }
    }
  }
}

// Another program cuts the log short while the run reads it, before each of the
// reader's reads in turn: the run ends with code 5 and changes nothing; the log is
// as the other program left it. The cut falls behind the reader, at it, and ahead
// of it.
TEST_F(RunDriver, ALogCutShortWhileReadEndsWithCode5AndChangesNothing) {
  std::string lines;
  for (int i = 0; lines.size() < (9u << 19); ++i) lines += qso("JA" + std::to_string(i % 10) + "C" + char('A' + i % 26));
  const std::string five = "error : " + std::string(error_message(code::file_node_inconsistency, locale_or_console_says_utf8()));
  for (const bool crlf : {true, false}) {
    const std::string log = crlf ? dos(lines) : lines;
    SetUp();
    fs.files[log_path].bytes = log;
    ASSERT_EQ(run_program({"--"}), 0);
    const uint32_t reads = fs.calls[static_cast<int>(io_call::read)];
    ASSERT_GT(reads, 3u) << "the log must take several reads";
    TearDown();
    for (uint32_t nth = 1; nth <= reads; ++nth) {
      SetUp();
      fs.files[log_path].bytes = log;
      uint32_t seen = 0;
      fs.meddle_at = 1;
      fs.meddle = [&](io_call call) {
        if (call == io_call::read && ++seen == nth) fs.files[log_path].bytes.resize(log.size() / 2);
        fs.meddle_at = fs.all_calls + 1;
      };
      const std::string what = std::string(crlf ? "CR LF" : "LF") + ", cut before read " + std::to_string(nth);
      std::string message;
      EXPECT_EQ(run_program({"--"}, &message), 1) << what;
      EXPECT_EQ(message, five) << what;
      EXPECT_EQ(holds(log_path), log.substr(0, log.size() / 2)) << what;
      EXPECT_EQ(fs.files.size(), 1u) << what;
      TearDown();
    }
  }
}

TEST_F(RunDriver, ContentErrorTouchesNoFile) {
  const std::string bad = as_read + "too short for a frequency\n";
  fs.files[log_path].bytes = bad;
  std::string message;
  EXPECT_EQ(run_program({"--"}, &message), 1);
  EXPECT_EQ(message, "error : " + std::string(error_message(code::file_format, locale_or_console_says_utf8())));
  EXPECT_EQ(holds(log_path), bad);
  EXPECT_EQ(fs.files.size(), 1u);
  EXPECT_EQ(fs.calls[static_cast<int>(io_call::rename)], 0u);
  EXPECT_EQ(fs.calls[static_cast<int>(io_call::create)], 0u);
}

TEST_F(RunDriver, SecondRunKeepsTheBackupOfTheFirst) {
  fs.files[log_path].bytes = as_read;
  EXPECT_EQ(run_program({"--"}), 0);
  // Between the runs the user adds an entry.
  const std::string edited = holds(log_path) + dos(qso("JA1QQ"));
  fs.files[log_path].bytes = edited;
  release_run();
  reset_settings();
  EXPECT_EQ(run_program({"--"}), 0);
  EXPECT_EQ(holds(log_path), dos("m worked example\n" + put(qso("ABC"), 56, 'B') + put(qso("XYC"), 56, 'Y') +
                                 put(qso("QBC"), 56, 'C') + put(qso("KLM"), 56, 'L') +
                                 put(qso("JA1QQ"), 56, 'Q')));
  EXPECT_EQ(holds(backup_path), as_read);
  EXPECT_EQ(holds(temporary_path), missing);
  EXPECT_EQ(fs.files.size(), 2u);
}

TEST_F(RunDriver, TheThreeFilesLieInTheLogsDirectory) {
  struct Case {
    const char* argument;
    const char* log;
    const char* temporary;
    const char* backup;
  };
  const Case cases[] = {
      {"A", "A.TXT", "LETSEL$$.$T$", "$.TXT"},
      {"sub/A", "sub/A.TXT", "sub/LETSEL$$.$T$", "sub/$.TXT"},
      {"C:\\LOGS\\CONTEST", "C:\\LOGS\\CONTEST.TXT", "C:\\LOGS\\LETSEL$$.$T$", "C:\\LOGS\\$ONTEST.TXT"},
      {"A:LOG.X", "A:LOG.X", "A:LETSEL$$.$T$", "A:$OG.X"},
  };
  for (const Case& c : cases) {
    SetUp();
    fs.files[c.log].bytes = as_read;
    EXPECT_EQ(run_program({c.argument}), 0) << c.argument;
    EXPECT_EQ(holds(c.log), rewritten) << c.argument;
    EXPECT_EQ(holds(c.backup), as_read) << c.argument;
    EXPECT_EQ(holds(c.temporary), missing) << c.argument;
    EXPECT_EQ(fs.files.size(), 2u) << c.argument;
    TearDown();
  }
}

// A log named by a symbolic link is run on the file the last link of the chain
// names, with the temporary file and the backup beside that file, named after it;
// the links stay as they were.
TEST_F(RunDriver, ALinkedLogIsRunWhereItsFileIs) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it names
    const char* argument;
    const char* file;  // the file the links lead to
    const char* temporary;
    const char* backup;
  };
  const Case cases[] = {
      {"relative, into another directory", {{"LOG.TXT", "real/T.TXT"}}, "--", "real/T.TXT", "real/LETSEL$$.$T$",
       "real/$.TXT"},
      {"absolute", {{"LOG.TXT", "/logs/T.TXT"}}, "--", "/logs/T.TXT", "/logs/LETSEL$$.$T$", "/logs/$.TXT"},
      {"a chain", {{"LOG.TXT", "a/L1.TXT"}, {"a/L1.TXT", "L2.TXT"}, {"a/L2.TXT", "/b/CONTEST.TXT"}}, "--",
       "/b/CONTEST.TXT", "/b/LETSEL$$.$T$", "/b/$ONTEST.TXT"},
      {"from a directory of the argument", {{"sub/A.TXT", "B.TXT"}}, "sub/A", "sub/B.TXT", "sub/LETSEL$$.$T$",
       "sub/$.TXT"},
      {"a name of its own, longer than the log's", {{"LOG.TXT", "contest-2024.log"}}, "--", "contest-2024.log",
       "LETSEL$$.$T$", "$ontest-2024.log"},
  };
  for (const Case& c : cases) {
    SetUp();
    for (const auto& [link, target] : c.links) test_support::make_link(link, target);
    fs.files[c.file].bytes = as_read;
    std::string message;
    EXPECT_EQ(run_program({c.argument}, &message), 0) << c.name << " " << message;
    EXPECT_EQ(holds(c.file), rewritten) << c.name;
    EXPECT_EQ(holds(c.backup), as_read) << c.name;
    EXPECT_EQ(holds(c.temporary), missing) << c.name;
    for (const auto& [link, target] : c.links) EXPECT_EQ(fs.files[link].link_to, target) << c.name << " " << link;
    EXPECT_EQ(fs.files.size(), c.links.size() + 2) << c.name;
    TearDown();
  }
}

// A link that leads to no regular file (to nothing, round in a loop, to a
// directory), or one that cannot be read, ends the run with code 11 before
// anything changes; one that leads to a name like a backup's, with code 13.
TEST_F(RunDriver, ALinkToNoRegularFileChangesNothing) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;
    bool directory;  // a directory stands under "real/T.TXT"
    uint32_t failing_read;  // the read of a link that fails, 0 for none
    code want;
  };
  const Case cases[] = {
      {"to nothing", {{"LOG.TXT", "real/T.TXT"}}, false, 0, code::file_missing},
      {"a loop", {{"LOG.TXT", "L2.TXT"}, {"L2.TXT", "LOG.TXT"}}, false, 0, code::file_missing},
      {"a link to itself", {{"LOG.TXT", "LOG.TXT"}}, false, 0, code::file_missing},
      {"to a directory", {{"LOG.TXT", "real/T.TXT"}}, true, 0, code::file_missing},
      {"a link that cannot be read", {{"LOG.TXT", "real/T.TXT"}}, false, 1, code::file_missing},
      {"to a name like a backup's", {{"LOG.TXT", "real/$OG.TXT"}}, false, 0, code::file_name},
  };
  for (const Case& c : cases) {
    SetUp();
    for (const auto& [link, target] : c.links) test_support::make_link(link, target);
    if (c.directory) fs.files["real/T.TXT"].regular = false;
    if (std::string(c.name) == "to a name like a backup's") fs.files["real/$OG.TXT"].bytes = as_read;
    if (std::string(c.name) == "a link that cannot be read") fs.files["real/T.TXT"].bytes = as_read;
    fs.fail_at[static_cast<int>(io_call::read_link)] = c.failing_read;
    const auto before = fs.files;
    std::string message;
    EXPECT_EQ(run_program({"--"}, &message), 1) << c.name;
    EXPECT_EQ(message, "error : " + std::string(error_message(c.want, locale_or_console_says_utf8()))) << c.name;
    EXPECT_EQ(fs.files.size(), before.size()) << c.name;
    for (const auto& [name, f] : before) EXPECT_EQ(holds(name.c_str()), f.bytes) << c.name << " " << name;
    EXPECT_EQ(fs.calls[static_cast<int>(io_call::rename)], 0u) << c.name;
    EXPECT_EQ(fs.calls[static_cast<int>(io_call::create_unnamed)], 0u) << c.name;
    TearDown();
  }
}

// One run at a time: a run that finds the log locked by another stops before it
// changes a name; one that finds another file under the temporary name than the
// log it read (another run had read the log too, finished and left its new log
// there; another program saved a file of its own) puts that file back and ends
// with code 5; where there are no locks, that check alone holds.
TEST_F(RunDriver, ASecondRunChangesNoName) {
  for (const bool locks : {true, false}) {
    SetUp();
    fs.has_locks = locks;
    fs.files[log_path].bytes = as_read;
    fs.files[log_path].locked = true;
    std::string message;
    EXPECT_EQ(run_program({"--"}, &message), locks ? 1 : 0) << locks;
    EXPECT_EQ(message, locks ? "error : DISK I/O" : "") << locks;
    EXPECT_EQ(holds(log_path), locks ? as_read : rewritten) << locks;
    EXPECT_EQ(fs.calls[static_cast<int>(io_call::rename)], locks ? 0u : 2u) << locks;
    TearDown();

    // The log replaced by another file right before the first rename, as another
    // run's finished new log replaces it.
    for (const bool unnamed : {true, false}) {
      SetUp();
      fs.has_locks = locks;
      fs.has_unnamed_files = unnamed;
      fs.files[log_path].bytes = as_read;
      bool replaced = false;
      fs.before_every = [&](io_call call) {
        if (call != io_call::rename || replaced) return;
        replaced = true;
        test_support::replace_as_another_program(log_path, rewritten);
      };
      const std::string what = std::string(locks ? "locks" : "no locks") + (unnamed ? ", unnamed" : ", rewrite");
      std::string message;
      EXPECT_EQ(run_program({"--"}, &message), 1) << what;
      EXPECT_EQ(message, "error : file-node inconsistency") << what;
      EXPECT_EQ(holds(log_path), rewritten) << what;
      EXPECT_EQ(holds(temporary_path), missing) << what;
      EXPECT_EQ(holds(backup_path), missing) << what;
      EXPECT_EQ(fs.files.size(), 1u) << what;
      TearDown();
    }
  }

  // Where locks hold: the log away under the temporary name, held by the run that
  // took it there (code 10), or left there by a crash (code 11); and the log
  // opened just as another run let it go, its new log under the name by the
  // time of the lock (code 10, not the code 5 of a file that is not the log).
  for (const bool held : {true, false}) {
    SetUp();
    fs.files[temporary_path].bytes = as_read;
    fs.files[temporary_path].locked = held;
    std::string message;
    EXPECT_EQ(run_program({"--"}, &message), 1) << held;
    EXPECT_EQ(test_support::table_code(message), held ? 10 : 11) << held << " " << message;
    EXPECT_EQ(holds(temporary_path), as_read) << held;
    EXPECT_EQ(fs.files.size(), 1u) << held;
    TearDown();
  }
  // The log's name holds the start of another run's new log, which that run
  // made there and had not locked yet when this one did, the log as read under
  // the temporary name, locked by that run: the start read as a line cut short
  // (code 21), or, written to while read, as a log changed (code 5), is a run at
  // work (code 10).
  for (const bool written_meanwhile : {false, true}) {
    SetUp();
    fs.has_unnamed_files = false;
    fs.files[temporary_path].bytes = as_read;
    fs.files[temporary_path].locked = true;
    const std::string start = rewritten.substr(0, 60);
    fs.files[log_path].bytes = start;
    if (written_meanwhile) {
      fs.before_every = [&](io_call call) {
        if (call == io_call::stamp) fs.files[log_path].bytes = rewritten;
      };
    }
    std::string message;
    EXPECT_EQ(run_program({"--"}, &message), 1) << written_meanwhile;
    EXPECT_EQ(message, "error : DISK I/O") << written_meanwhile;
    EXPECT_EQ(holds(temporary_path), as_read) << written_meanwhile;
    EXPECT_EQ(fs.files.size(), 2u) << written_meanwhile;
    TearDown();
  }
  SetUp();
  fs.files[log_path].bytes = as_read;
  fs.before_every = [&](io_call call) {
    if (call != io_call::lock || fs.calls[static_cast<int>(io_call::lock)] != 0) return;
    fs.files[backup_path] = fs.files[log_path];
    fs.files.erase(log_path);
    test_support::replace_as_another_program(log_path, rewritten);
  };
  std::string message;
  EXPECT_EQ(run_program({"--"}, &message), 1);
  EXPECT_EQ(message, "error : DISK I/O");
  EXPECT_EQ(holds(log_path), rewritten);
  EXPECT_EQ(holds(backup_path), as_read);
  EXPECT_EQ(fs.files.size(), 2u);
}

// A name that another program takes while the log is away under the temporary
// name (an editor's save, a shell's ">>") is never replaced: the run ends with
// code 5, the other program's file under the log's name as it wrote it, the log
// as read under the temporary name.
TEST_F(RunDriver, ANameTakenWhileTheLogIsAwayIsNeverReplaced) {
  const std::string saved = "saved by an editor\r\n";
  for (const bool unnamed : {true, false}) {
    for (const bool later_run : {false, true}) {
      SetUp();
      fs.has_unnamed_files = unnamed;
      fs.files[log_path].bytes = as_read;
      if (later_run) fs.files[backup_path].bytes = old_backup;
      // Right before the new log takes the name: its link, or its creation there.
      const io_call naming = unnamed ? io_call::link_unnamed : io_call::create;
      fs.before_every = [&](io_call call) {
        if (call == naming && fs.files.count(log_path) == 0) fs.files[log_path].bytes = saved;
      };
      const std::string what = std::string(unnamed ? "unnamed" : "rewrite") + (later_run ? ", later run" : "");
      std::string message;
      EXPECT_EQ(run_program({"--"}, &message), 1) << what;
      EXPECT_EQ(message, "error : file-node inconsistency") << what;
      EXPECT_EQ(holds(log_path), saved) << what;
      EXPECT_EQ(holds(temporary_path), as_read) << what;
      EXPECT_EQ(holds(backup_path), later_run ? old_backup : missing) << what;
      TearDown();
    }
  }
}

// Where there are no unnamed files, a file another program saves over the new
// log while the rewrite writes it under the log's name takes that name from the
// run's file: the run's later writes, its sync and its read-back never change it.
// The run stops, the saved file under the log's name exactly as saved, the log as
// read under the temporary name.
TEST_F(RunDriver, AFileSavedOverTheRewriteStaysAsSaved) {
  const std::string saved = "saved by an editor\r\n";
  // The moment of the save: right before the first call of its kind after the
  // new log's creation.
  const std::pair<io_call, const char*> moments[] = {
      {io_call::write, "its first write"}, {io_call::sync, "its sync"}, {io_call::open_read, "its read-back"}};
  for (const auto& [kind, name] : moments) {
    const io_call moment = kind;
    SetUp();
    fs.has_unnamed_files = false;
    fs.files[log_path].bytes = as_read;
    bool created = false, fired = false;
    fs.before_every = [&](io_call call) {
      if (call == io_call::create) created = true;
      else if (created && !fired && call == moment) {
        fired = true;
        test_support::replace_as_another_program(log_path, saved);
      }
    };
    const std::string what = std::string("saved before ") + name;
    EXPECT_EQ(run_program({"--"}), 1) << what;
    EXPECT_TRUE(fired) << what;
    EXPECT_EQ(holds(log_path), saved) << what;
    EXPECT_EQ(holds(temporary_path), as_read) << what;
    EXPECT_EQ(fs.files.size(), 2u) << what;
    TearDown();
  }
}

// A line another program appends to the new log right after its creation stands
// before every byte of the rewrite: it is kept, with the new log under the log's
// name (code 5), the log as read under the temporary name, even where what
// follows the rewrite's bytes in the file is the rewrite's own zeros.
TEST_F(RunDriver, ALineAppendedBeforeTheRewritesFirstWriteIsKept) {
  const std::string line = "m another program\r\n";
  for (const size_t zeros : {size_t{0}, 2 * line.size()}) {
    SetUp();
    fs.has_unnamed_files = false;
    const std::string log = as_read + "m " + std::string(zeros, '\0');
    fs.files[log_path].bytes = log;
    append_right_after_the_creation(line);
    const std::string what = std::to_string(zeros) + " zeros at the end";
    std::string message;
    EXPECT_EQ(run_program({"--"}, &message), 1) << what;
    EXPECT_EQ(message, "error : file-node inconsistency") << what;
    EXPECT_EQ(holds(log_path).substr(0, line.size()), line) << what;
    EXPECT_EQ(holds(temporary_path), log) << what;
    EXPECT_EQ(fs.files.size(), 2u) << what;
    TearDown();
  }
}

// On a later run where a file's time tells nothing of a write, the pre-run copy's
// text is read once more before its delete; a line written through a handle held
// on the log as read right after that reading (before the close of its handle)
// still shows, and the copy stays (code 5).
TEST_F(RunDriver, ALineWrittenAfterTheLastReadingOfThePreRunCopyKeepsIt) {
  const auto start = [] {
    fs.has_unnamed_files = false;
    fs.times_move = false;
    fs.files[log_path].bytes = as_read;
    fs.files[log_path].id = 7777;
    fs.files[backup_path].bytes = old_backup;
  };
  // Where the last close before the delete falls.
  uint32_t last_close = 0;
  start();
  fs.before_every = [&](io_call call) {
    if (call == io_call::close && fs.calls[static_cast<int>(io_call::remove)] == 0) last_close = fs.all_calls + 1;
  };
  ASSERT_EQ(run_program({"--"}), 0);
  ASSERT_NE(last_close, 0u);
  TearDown();

  SetUp();
  start();
  const std::string line = "m another program\r\n";
  fs.meddle_at = last_close;
  fs.meddle = [&](io_call) {
    for (auto& [path, f] : fs.files)
      if (f.id == 7777) test_support::append_as_another_program(path, line);
  };
  std::string message;
  EXPECT_EQ(run_program({"--"}, &message), 1);
  EXPECT_EQ(message, "error : file-node inconsistency");
  EXPECT_EQ(holds(log_path), rewritten);
  EXPECT_EQ(holds(temporary_path), as_read + line);
  EXPECT_EQ(holds(backup_path), old_backup);
}

// A rewrite that fails right after its creation, after an earlier run in the
// same process wrote more: what it may delete is told by its own count of bytes,
// so a line another program appended to its new log meanwhile is kept.
TEST_F(RunDriver, ARewriteThatFailsAtOnceCountsNoEarlierRunsBytes) {
  fs.has_unnamed_files = false;
  fs.files[log_path].bytes = as_read;
  ASSERT_EQ(run_program({"--"}), 0);
  TearDown();

  SetUp();
  fs.has_unnamed_files = false;
  fs.files[log_path].bytes = "m a short log\n";
  const std::string line = "m another program\r\n";
  append_right_after_the_creation(line);
  // The stamp of the new log, right after its creation.
  fs.fail_at[static_cast<int>(io_call::stamp)] = 2;
  std::string message;
  EXPECT_EQ(run_program({"--"}, &message), 1);
  EXPECT_EQ(message, "error : DISK I/O");
  EXPECT_EQ(holds(log_path), line);
  EXPECT_EQ(holds(temporary_path), "m a short log\n");
  EXPECT_EQ(fs.files.size(), 2u);
}

// A file system that keeps only two-second times shows a file by its name with
// another time than through a handle: no change for the run. A writer still
// shows, by the size it leaves.
TEST_F(RunDriver, TwoSecondTimesAreNoChangeButAWriterIs) {
  for (const bool unnamed : {true, false}) {
    for (const bool writer : {false, true}) {
      SetUp();
      fs.two_second_times = true;
      fs.has_unnamed_files = unnamed;
      // The log written a few times before, so that its time lies between two
      // even seconds.
      fs.files[log_path].bytes = as_read;
      fs.files[log_path].changes = 3;
      bool wrote = false;
      fs.before_every = [&](io_call call) {
        if (!writer || wrote || call != io_call::rename) return;
        wrote = true;
        test_support::append_as_another_program(log_path, "m a line\r\n");
      };
      const std::string what = std::string(unnamed ? "unnamed" : "rewrite") + (writer ? ", a writer" : "");
      std::string message;
      EXPECT_EQ(run_program({"--"}, &message), writer ? 1 : 0) << what << " " << message;
      EXPECT_EQ(holds(log_path), writer ? as_read + "m a line\r\n" : rewritten) << what;
      EXPECT_EQ(holds(backup_path), writer ? missing : as_read) << what;
      TearDown();
    }
  }
}

// The backup's name: the log's name with its first character replaced by "$", the
// whole character where it is one of several bytes in UTF-8, the first byte
// where the bytes are no UTF-8 (a DOS code page's name).
TEST(BackupName, TheWholeFirstCharacterGivesWayToADollar) {
  struct Case {
    const char* name;
    const char* backup;
  };
  const Case cases[] = {
      {"LOG.TXT", "$OG.TXT"},
      {"A.TXT", "$.TXT"},
      {"A", "$"},
      {"\xC3\x84" "B.TXT", "$B.TXT"},                  // Ä, two bytes
      {"\xE6\x97\xA5\xE6\x9C\xAC.TXT", "$\xE6\x9C\xAC.TXT"},  // 日本
      {"\xF0\x9F\x93\xBB" "X.TXT", "$X.TXT"},          // four bytes
      {"\x83\x41" "B.TXT", "$AB.TXT"},                 // Shift_JIS: a lead byte is no UTF-8
      {"\x84" "B.TXT", "$B.TXT"},                       // a lone continuation byte
      {"\xC3" "B.TXT", "$B.TXT"},                       // a lead byte without its continuation
      {"\xC0\x80" "B.TXT", "$\x80" "B.TXT"},            // an overlong form
      {"\xED\xA0\x80" "B.TXT", "$\xA0\x80" "B.TXT"},    // a surrogate
      {"\xE6\x97" "B.TXT", "$\x97" "B.TXT"},            // a three-byte character cut short
  };
  for (const Case& c : cases) EXPECT_EQ(backup_name(c.name), c.backup) << c.name;
}

// A log whose name starts with "$" is its own backup name: the name is taken when
// the pre-run copy would become the backup, so the copy is deleted.
// Such a log would be its own backup, and the pre-run copy, the one record of the
// log as it was, would be deleted: the run refuses it before any file is opened.
TEST_F(RunDriver, LogNamedLikeABackupIsRefusedUntouched) {
  for (const char* name : {"$OG.TXT", "logs/$", "$"}) {
    SetUp();
    const std::string path = std::string(name).find('.') == std::string::npos ? std::string(name) + ".TXT" : name;
    fs.files[path].bytes = as_read;
    std::string message;
    EXPECT_EQ(run_program({name}, &message), 1) << name;
    EXPECT_EQ(test_support::table_code(message), 13) << name;
    EXPECT_EQ(holds(path.c_str()), as_read) << name;
    EXPECT_EQ(fs.files.size(), 1u) << name;
    EXPECT_EQ(fs.calls[static_cast<int>(io_call::open_read)], 0u) << name;
    EXPECT_EQ(fs.calls[static_cast<int>(io_call::rename)], 0u) << name;
    TearDown();
  }
}

TEST_F(RunDriver, NewLogGetsThePermissionBitsAndOwnerOfTheLogAsRead) {
  for (const uint32_t bits : {0600u, 0640u, 0444u, 0755u}) {
    SetUp();
    fs.files[log_path] = test_support::memory_file{as_read, bits};
    fs.files[log_path].owner = 1000 + bits;
    fs.files[log_path].group = 2000 + bits;
    EXPECT_EQ(run_program({"--"}), 0) << std::oct << bits;
    EXPECT_EQ(fs.files[log_path].mode_bits, bits) << std::oct << bits;
    EXPECT_EQ(fs.files[log_path].owner, 1000 + bits) << std::oct << bits;
    EXPECT_EQ(fs.files[log_path].group, 2000 + bits) << std::oct << bits;
    EXPECT_EQ(fs.files[backup_path].mode_bits, bits) << std::oct << bits;
    TearDown();
  }
}

// Only a regular file under the backup name is a backup: anything else there
// keeps the pre-run copy under the temporary name, with status 255.
TEST_F(RunDriver, OnlyARegularFileUnderTheBackupNameIsABackup) {
  for (const bool regular : {true, false}) {
    SetUp();
    fs.files[log_path].bytes = as_read;
    fs.files[backup_path].bytes = "";
    fs.files[backup_path].regular = regular;
    const char* what = regular ? "regular file" : "no regular file";
    EXPECT_EQ(run_program({"--"}), regular ? 0 : 255) << what;
    EXPECT_EQ(holds(log_path), rewritten) << what;
    EXPECT_EQ(holds(temporary_path), regular ? missing : as_read) << what;
    EXPECT_EQ(fs.files[backup_path].regular, regular) << what;
    TearDown();
  }
}

// Another program writing to the log at any step of the run, by its name (as a
// shell's ">>" does) or through a handle opened before the run (as a logger that
// holds the log open does). Whatever it wrote is under one of the names
// afterwards; a run that ends with status 0 has the line in the new log or in the
// backup, and a run that cannot say so ends with code 5 (or 10, when the name the
// new log needs is taken), keeping the log as read and the new log. One moment is
// out of reach: a write through a held handle between the last check of the
// pre-run copy and its delete, which no system call can make one step with the
// delete; from the delete on, such a write goes to a file without a name.
TEST_F(RunDriver, AnotherProgramWritingAtAnyStepLosesNoLine) {
  // A mode line, which a rewrite copies as it is, so that it can be found again.
  const std::string line = "m written by another program\r\n";
  int code_5 = 0, status_0 = 0;
  for (const bool by_name : {true, false}) {
    for (const bool later_run : {false, true}) {
      // Before every call of the run in turn, until the run makes no call more.
      bool fired = true;
      for (uint32_t at = 1; fired; ++at) {
        fired = false;
        SetUp();
        fs.files[log_path].bytes = as_read;
        if (later_run) fs.files[backup_path].bytes = old_backup;
        fs.files[log_path].id = 99;
        fs.meddle_at = at;
        bool out_of_reach = false;
        fs.meddle = [&](io_call call) {
          fired = true;
          if (by_name) {
            test_support::append_as_another_program(log_path, line);
            return;
          }
          out_of_reach = call == io_call::remove;
          bool named = false;
          for (auto& [name, f] : fs.files)
            if (f.id == 99) {
              test_support::append_as_another_program(name, line);
              named = true;
            }
          out_of_reach = out_of_reach || !named;
        };
        std::string message;
        const int status = run_program({"--"}, &message);
        const std::string what = std::string(by_name ? "by name" : "held open") + (later_run ? ", later run" : "") +
                                 ", before call " + std::to_string(at);
        bool kept = false;
        for (const auto& [name, f] : fs.files) kept = kept || f.bytes.find(line) != std::string::npos;
        if (out_of_reach) {
          TearDown();
          continue;
        }
        EXPECT_TRUE(kept || !fired) << what;
        if (status == 0) {
          ++status_0;
          EXPECT_EQ(holds(temporary_path), missing) << what;
          EXPECT_TRUE(holds(log_path).find(line) != std::string::npos ||
                      holds(backup_path).find(line) != std::string::npos || !fired)
              << what;
        } else {
          EXPECT_EQ(status, 1) << what;
          code_5 += message == "error : file-node inconsistency";
          EXPECT_TRUE(message == "error : file-node inconsistency" || message == "error : DISK I/O") << what << " " << message;
          EXPECT_TRUE(holds(temporary_path) == as_read || holds(temporary_path) == as_read + line ||
                      holds(log_path) == as_read + line)
              << what;
        }
        TearDown();
      }
    }
  }
  EXPECT_GT(code_5, 0);
  EXPECT_GT(status_0, 0);
}

}  // namespace
