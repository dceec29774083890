// The whole run on real files: the built letsel in fresh directories, every file
// compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "support/build_kind.h"
#include "support/log_lines.h"
#include "support/process.h"

namespace {

// The Windows build has no POSIX permission bits, and no file size limit reaches it.
[[maybe_unused]] const bool posix_only = test_support::only_for(test_support::build_kind::posix,
                                               "Run.RewrittenLogHasExactlyThePermissionBitsOfTheLogAsRead:"
                                               "Run.WriteFailureChangesNothing");

using test_support::file_exists;
using test_support::fixture;
using test_support::in_dir;
using test_support::list_dir;
using test_support::read_file;
using test_support::run_letsel;
using test_support::scratch_dir;
using test_support::write_file;

using names = std::vector<std::string>;

const std::string disk_io = "error : DISK I/O";

TEST(Run, WorkedExampleAsALogFile) {
  scratch_dir dir;
  write_file(dir.file("LOG.TXT"), fixture("worked.txt"));
  const auto r = run_letsel({"--"}, in_dir(dir.path));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir.file("LOG.TXT")), fixture("worked.want"));
  EXPECT_EQ(read_file(dir.file("$OG.TXT")), fixture("worked.txt"));
  EXPECT_EQ(list_dir(dir.path), (names{"$OG.TXT", "LOG.TXT"}));
}

// An old letter at the write position of a line that gets none is blanked, even
// where that line is the last one any letter is written to, past every lettered
// line and after a mode line.
TEST(Run, OldLetterOfTheLastLineWithoutOneIsBlanked) {
  const std::string lettered = "05-25 0627   ABC                                        A  14  CW\r\n";
  const std::string old_letter = "05-25 0627   123                                        Z  14  CW\r\n";
  const std::string blanked = "05-25 0627   123                                           14  CW\r\n";
  const std::string mode = "m one band\r\n";
  for (const std::string& before : {std::string(), mode}) {
    scratch_dir dir;
    write_file(dir.file("LOG.TXT"), mode + lettered + before + old_letter);
    const auto r = run_letsel({"--"}, in_dir(dir.path));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("LOG.TXT")),
              mode + "05-25 0627   ABC                                        B  14  CW\r\n" + before + blanked);
  }
}

TEST(Run, SecondRunKeepsTheBackupOfTheFirstAndDiscardsItsOwnCopy) {
  scratch_dir dir;
  write_file(dir.file("CONTEST.TXT"), fixture("bands.txt"));
  ASSERT_EQ(run_letsel({"CONTEST"}, in_dir(dir.path)).status, 0);
  EXPECT_EQ(read_file(dir.file("CONTEST.TXT")), fixture("bands.per-band.want"));
  // The second run, over the whole log, starts from the first one's result.
  const auto r = run_letsel({"CONTEST", "-A"}, in_dir(dir.path));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("CONTEST.TXT")), fixture("bands.all.want"));
  EXPECT_EQ(read_file(dir.file("$ONTEST.TXT")), fixture("bands.txt"));
  EXPECT_EQ(list_dir(dir.path), (names{"$ONTEST.TXT", "CONTEST.TXT"}));
}

TEST(Run, OptionsDecideTheLettersOfOneLog) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  };
  const Case cases[] = {
      {{"LOG"}, "bands.per-band.want"},
      {{"LOG", "-A"}, "bands.all.want"},
      {{"-a", "LOG"}, "bands.all.want"},
      {{"LOG", "-R"}, "bands.blank.want"},       // no key: every letter cleared
      {{"LOG", "-W66"}, "bands.txt"},            // on the line feed
      {{"LOG", "-W99"}, "bands.txt"},            // past the end
  };
  for (const Case& c : cases) {
    scratch_dir dir;
    write_file(dir.file("LOG.TXT"), fixture("bands.txt"));
    const auto r = run_letsel(c.args, in_dir(dir.path));
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(read_file(dir.file("LOG.TXT")), fixture(c.want)) << name;
    EXPECT_EQ(read_file(dir.file("$OG.TXT")), fixture("bands.txt")) << name;
    EXPECT_EQ(list_dir(dir.path), (names{"$OG.TXT", "LOG.TXT"})) << name;
  }
}

TEST(Run, LogIsWrittenBackAsDosText) {
  struct Case {
    const char* log;
    const char* want;
  };
  const Case cases[] = {
      {"text.txt", "text.want"},    // LF and CR LF in, a stray CR, a NUL, a Ctrl-Z
      {"modes.txt", "modes.want"},  // only mode lines, a long one among them
  };
  for (const Case& c : cases) {
    scratch_dir dir;
    write_file(dir.file("LOG.TXT"), fixture(c.log));
    const auto r = run_letsel({"--"}, in_dir(dir.path));
    EXPECT_EQ(r.status, 0) << c.log;
    EXPECT_EQ(r.err, "") << c.log;
    EXPECT_EQ(read_file(dir.file("LOG.TXT")), fixture(c.want)) << c.log;
    EXPECT_EQ(read_file(dir.file("$OG.TXT")), fixture(c.log)) << c.log;
    EXPECT_EQ(list_dir(dir.path), (names{"$OG.TXT", "LOG.TXT"})) << c.log;
  }
}

TEST(Run, TemporaryFileLeftByAnEarlierRunStopsTheRunChangingNothing) {
  scratch_dir dir;
  write_file(dir.file("LOG.TXT"), fixture("worked.txt"));
  write_file(dir.file("LETSEL$$.$T$"), "left behind\r\n");
  for (const bool with_backup : {false, true}) {
    if (with_backup) write_file(dir.file("$OG.TXT"), "older backup\r\n");
    const auto r = run_letsel({"--"}, in_dir(dir.path));
    EXPECT_EQ(r.status, 1) << with_backup;
    EXPECT_EQ(r.err, disk_io) << with_backup;
    EXPECT_EQ(read_file(dir.file("LOG.TXT")), fixture("worked.txt")) << with_backup;
    EXPECT_EQ(read_file(dir.file("LETSEL$$.$T$")), "left behind\r\n") << with_backup;
    EXPECT_EQ(read_file(dir.file("$OG.TXT")), with_backup ? "older backup\r\n" : "<missing>") << with_backup;
  }
}

// Only the log, the temporary file and the backup are touched, all three in the
// log's directory.
TEST(Run, LogInASubdirectoryKeepsItsFilesThere) {
  scratch_dir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  write_file(dir.file("A.TXT"), "same name one level up\r\n");
  write_file(dir.file("sub/A.TXT"), fixture("worked.txt"));
  write_file(dir.file("sub/B.TXT"), "another log\r\n");
  const auto r = run_letsel({"sub/A"}, in_dir(dir.path));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("sub/A.TXT")), fixture("worked.want"));
  EXPECT_EQ(read_file(dir.file("sub/$.TXT")), fixture("worked.txt"));
  EXPECT_EQ(read_file(dir.file("sub/B.TXT")), "another log\r\n");
  EXPECT_EQ(read_file(dir.file("A.TXT")), "same name one level up\r\n");
  EXPECT_EQ(list_dir(dir.path), (names{"A.TXT", "sub"}));
  EXPECT_EQ(list_dir(dir.file("sub")), (names{"$.TXT", "A.TXT", "B.TXT"}));

  // The temporary name is looked for in the log's directory too.
  write_file(dir.file("sub/LETSEL$$.$T$"), "left behind\r\n");
  const auto again = run_letsel({"sub/A"}, in_dir(dir.path));
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, disk_io);
  EXPECT_EQ(read_file(dir.file("sub/A.TXT")), fixture("worked.want"));
  EXPECT_EQ(list_dir(dir.path), (names{"A.TXT", "sub"}));
}

TEST(Run, RewrittenLogHasExactlyThePermissionBitsOfTheLogAsRead) {
  for (const mode_t bits : {0600, 0640, 0644, 0444, 0750}) {
    scratch_dir dir;
    write_file(dir.file("LOG.TXT"), fixture("worked.txt"));
    ASSERT_EQ(chmod(dir.file("LOG.TXT").c_str(), bits), 0);
    auto options = in_dir(dir.path);
    options.umask = 077;
    const auto r = run_letsel({"--"}, options);
    EXPECT_EQ(r.status, 0) << std::oct << bits;
    EXPECT_EQ(read_file(dir.file("LOG.TXT")), fixture("worked.want")) << std::oct << bits;
    struct stat log, backup;
    ASSERT_EQ(stat(dir.file("LOG.TXT").c_str(), &log), 0);
    ASSERT_EQ(stat(dir.file("$OG.TXT").c_str(), &backup), 0);
    EXPECT_EQ(log.st_mode & 07777, bits) << std::oct << bits;
    EXPECT_EQ(backup.st_mode & 07777, bits) << std::oct << bits;
  }
}

// A log of lines of 62 characters: 64 bytes each when written back.
std::string sixteen_byte_multiple_log(int lines) {
  std::string log;
  const char* const calls[] = {"JA1ABC", "JA1XYZ", "JH7QRS", "W1AW", "DL1KLM"};
  for (int i = 0; i < lines; ++i) log += test_support::data_line({.call = calls[i % 5], .field = "14 CW"}) + "\n";
  return log;
}

// The new log is made as an unnamed file and takes the log's name only once it is
// whole and on disk: a write that fails changes nothing at all, and the next run
// goes through. (Where the file system has no unnamed files, the new log is
// written under the log's name from the pre-run copy; the fault suite forces that
// way and checks what a failed write leaves there.)
TEST(Run, WriteFailureChangesNothing) {
  const std::string log = sixteen_byte_multiple_log(40);
  scratch_dir reference;
  write_file(reference.file("LOG.TXT"), log);
  ASSERT_EQ(run_letsel({"--"}, in_dir(reference.path)).status, 0);
  const std::string full = read_file(reference.file("LOG.TXT"));
  ASSERT_EQ(full.size(), 40u * 64u);

  // The new log may not grow past sixteen lines: the write beyond fails.
  scratch_dir dir;
  write_file(dir.file("LOG.TXT"), log);
  auto limited = in_dir(dir.path);
  limited.file_size_limit = 16 * 64;
  const auto r = run_letsel({"--"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, disk_io);
  EXPECT_EQ(read_file(dir.file("LOG.TXT")), log);
  EXPECT_EQ(list_dir(dir.path), (names{"LOG.TXT"}));

  // The next run, with room, completes.
  const auto next = run_letsel({"--"}, in_dir(dir.path));
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(read_file(dir.file("LOG.TXT")), full);
  EXPECT_EQ(read_file(dir.file("$OG.TXT")), log);
  EXPECT_EQ(list_dir(dir.path), (names{"$OG.TXT", "LOG.TXT"}));
}

// Two runs started at once on one log: the temporary name lets only one of them at
// a time past the first rename, so the backup is always the log as it was and the
// log as read is never lost.
TEST(Run, TwoRunsAtOnceNeverBothHoldTheTemporaryName) {
  const std::string log = sixteen_byte_multiple_log(4000);
  scratch_dir reference;
  write_file(reference.file("LOG.TXT"), log);
  ASSERT_EQ(run_letsel({"--"}, in_dir(reference.path)).status, 0);
  const std::string rewritten = read_file(reference.file("LOG.TXT"));

  // A program under an emulator starts slowly: fewer pairs, each still overlapping.
  const int pairs = test_support::testing_windows_build() ? 4 : 30;
  for (int pair = 0; pair < pairs; ++pair) {
    scratch_dir dir;
    write_file(dir.file("LOG.TXT"), log);
    test_support::run_result results[2];
    std::thread first([&] { results[0] = run_letsel({"--"}, in_dir(dir.path)); });
    std::thread second([&] { results[1] = run_letsel({"--"}, in_dir(dir.path)); });
    first.join();
    second.join();

    int succeeded = 0;
    for (const auto& r : results) {
      EXPECT_TRUE(r.status == 0 || r.status == 1) << "pair " << pair << ": " << r.status;
      if (r.status == 0) ++succeeded;
    }
    EXPECT_GE(succeeded, 1) << "pair " << pair << ": " << results[0].err << " / " << results[1].err;
    for (const std::string& name : list_dir(dir.path))
      EXPECT_TRUE(name == "LOG.TXT" || name == "LETSEL$$.$T$" || name == "$OG.TXT") << "pair " << pair << ": " << name;
    // A second run that passed the first rename only after the first run ended
    // keeps the backup and leaves no temporary file, unless it failed midway.
    EXPECT_EQ(read_file(dir.file("$OG.TXT")), log) << "pair " << pair;
    if (!file_exists(dir.file("LETSEL$$.$T$"))) {
      EXPECT_EQ(read_file(dir.file("LOG.TXT")), rewritten) << "pair " << pair;
    } else {
      EXPECT_TRUE(results[0].status == 1 || results[1].status == 1) << "pair " << pair;
    }
  }
}

}  // namespace
