// The words for the person at the terminal, piece by piece: a name as the shell
// takes it, a name as diff's headers write it, and the English line of every
// failure and of a run that keeps its pre-run copy, from the step of the run and
// what stands under the names (files in memory).
#include "base/failure_words.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "base/file_io.h"
#include "base/platform_terms.h"
#include "run/diff_name.h"
#include "support/memory_io.h"

namespace {

using test_support::fs;

// Three forms are expected. A word of harmless bytes stays bare, one the shell would expand or
// split goes in single quotes, and one with a control byte takes the $'...' form with escapes.
TEST(ShellWord, QuotedOnlyWhereTheShellWouldReadMore) {
  struct Case { std::string word; std::string want; };
  // Nothing can be escaped inside single quotes, so an apostrophe closes the quotes, stands
  // escaped and opens them again: it's becomes 'it'\''s'. The empty word needs '' because the
  // shell would otherwise drop the argument. Control bytes without a short escape are written as
  // three octal digits, so 0x01 gives \001 and 0x7F gives \177.
  const Case cases[] = {
      {"LOG.TXT", "LOG.TXT"},
      {"logs/A-1_2.TXT", "logs/A-1_2.TXT"},
      {"C:%x+y,z=@", "C:%x+y,z=@"},
      {"\xC3\xA4.TXT", "\xC3\xA4.TXT"},  // UTF-8 stays as it is
      {"LETSEL$$.$T$", "'LETSEL$$.$T$'"},
      {"$OG.TXT", "'$OG.TXT'"},
      {"lo gs/A B.TXT", "'lo gs/A B.TXT'"},
      {"it's", "'it'\\''s'"},
      {"a\"b", "'a\"b'"},
      {"a\\b", "'a\\b'"},
      {"~x", "'~x'"},
      {"*", "'*'"},
      {"", "''"},
      // A control byte keeps the word on one line.
      {"a\tb", "$'a\\tb'"},
      {"a\nb's\\", "$'a\\nb\\'s\\\\'"},
      {std::string("a\x01") + "\x7F", "$'a\\001\\177'"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_word(c.word), c.want) << c.word;
}

// These rules differ from the shell's, so the two functions cannot stand in for each other: $, *
// and an apostrophe stay bare here, while a byte above 0x7F, bare for the shell, forces double
// quotes and an octal escape.
TEST(DiffName, QuotedAsGnuDiffQuotesItsHeaders) {
  struct Case { std::string path; std::string want; };
  // The octal escapes have three digits: 0xC3 is 303 and 0xA4 is 244, so the UTF-8 letter becomes
  // \303\244. The literal with DEL is split before the b because a hex escape takes in every hex
  // digit that follows, and b is one.
  const Case cases[] = {
      {"LOG.TXT", "LOG.TXT"},
      {"logs/$OG.TXT", "logs/$OG.TXT"},
      {"it's*.TXT", "it's*.TXT"},
      {"a\x7F" "b", "a\x7F" "b"},  // DEL stands as it is
      {"lo gs/A B.TXT", "\"lo gs/A B.TXT\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
      {"\a\b\v\f", "\"\\a\\b\\v\\f\""},
      {"\x01\x1F", "\"\\001\\037\""},
      {"\xC3\xA4.TXT", "\"\\303\\244.TXT\""},
      {"\xFF", "\"\\377\""},
  };
  for (const Case& c : cases) EXPECT_EQ(diff_name(c.path), c.want) << c.path;
}

// The wording depends on what stands under the names of the scene, so these tests place files in
// memory instead of on the disk. The tests share that store and the noted reason, hence the
// setting up and clearing around each one.
struct FailureWords : ::testing::Test {
  void SetUp() override {
    test_support::install_memory_io();
    // The reason outlives a test; a value left over would show up as system error text in a
    // message that expects none.
    io_failure_reason = 0;
  }
  void TearDown() override {
    // The memory files must be gone before a test outside this fixture runs, since the platform
    // test below depends on real system calls.
    test_support::uninstall_memory_io();
    io_failure_reason = 0;
  }
  // Line, column and another_run keep their defaults here; a test that needs them sets them on the
  // returned record. With the defaults, the subject of a message is the bare name with no position
  // after it.
  static failure_scene_record scene(run_step step, std::string argument = {}) {
    failure_scene_record s;
    s.step = step;
    s.argument = std::move(argument);
    // The log's name needs no quotes, while the $ in the other two forces them, so the expected
    // texts show both forms side by side.
    s.log = "logs/LOG.TXT";
    s.temporary = "logs/LETSEL$$.$T$";
    s.backup = "logs/$OG.TXT";
    return s;
  }
};

// Every code in every step where it can arise, with what stands under the names.
TEST_F(FailureWords, NameTheFileTheCodeAndWhatToDo) {
  struct Case {
    const char* what;
    run_step step;
    code id;
    // A path that is not listed stands for a free name, so an empty map means that neither the log
    // nor its copy is there.
    std::map<std::string, bool> files;  // path: a regular file (true) or something else
    std::string argument;
    std::string want;
    // Zero means that the system gave no reason. The text then goes on without one: "failed; no
    // file was changed" instead of "failed: Input/output error; no file was changed".
    int reason = 0;  // the system's, for the failed call
  };
  const std::string check = "see letsel --check logs/LOG.TXT";
  const std::string temp = "'logs/LETSEL$$.$T$'";
  // Step and code alone do not settle the text. For disk_io while replacing, a file under the
  // temporary name gives "the log as read is kept as", but a file under the log's name gives "the
  // log is back under its name". The ESC byte in an argument is shown as ? so that the terminal
  // does not act on the sequence.
  const Case cases[] = {
      {"unknown option", run_step::option, code::argument, {}, "--dryrun",
       "'--dryrun': code 14: unknown option; 'letsel --help' lists the options"},
      {"a lone dash", run_step::option, code::argument, {}, "-",
       "'-': code 14: unknown option; 'letsel --help' lists the options"},
      {"a control byte in an argument", run_step::option, code::argument, {}, "-\x1B[2J",
       "'-?[2J': code 14: unknown option; 'letsel --help' lists the options"},
      {"bad key", run_step::key, code::argument, {}, "-RZ1",
       "'-RZ1': code 14: bad key: -R takes up to six column specifiers of two characters each; "
       "'letsel --help' lists them"},
      {"bad write position", run_step::write_position, code::argument, {}, "-W00",
       "'-W00': code 14: bad write position: -W takes one column specifier of two characters; "
       "'letsel --help' lists them"},
      {"bad file name", run_step::file_name, code::file_name, {}, "logs/",
       "'logs/': code 13: bad file name: the name after the directory is empty, or longer than the file system "
       "allows (.TXT is added when it has no extension)"},
      {"out of memory on the command line", run_step::key, code::malloc_failed, {}, "-RC1",
       "'-RC1': code 1: out of memory; no file was changed"},
      {"out of memory at the start", run_step::starting, code::malloc_failed, {}, "", "code 1: out of memory"},
      {"no log", run_step::reading, code::file_missing, {}, "",
       "logs/LOG.TXT: code 11: the log cannot be opened for reading: there is no such file"},
      {"no log, its pre-run copy left", run_step::reading, code::file_missing, {{"logs/LETSEL$$.$T$", true}}, "",
       "logs/LOG.TXT: code 11: the log cannot be opened for reading: it is missing, but " + temp +
           " holds it as an earlier run read it; to put it back: mv -n 'logs/LETSEL$$.$T$' 'logs/LOG.TXT'"},
      {"a directory under the log's name", run_step::reading, code::file_missing, {{"logs/LOG.TXT", false}}, "",
       "logs/LOG.TXT: code 11: the log cannot be opened for reading: it is not a regular file"},
      {"a log that cannot be read", run_step::reading, code::file_missing, {{"logs/LOG.TXT", true}}, "",
       "logs/LOG.TXT: code 11: the log cannot be opened for reading: Permission denied", EACCES},
      {"a log that cannot be opened, no reason given", run_step::reading, code::file_missing,
       {{"logs/LOG.TXT", true}}, "", "logs/LOG.TXT: code 11: the log cannot be opened for reading: it cannot be opened"},
      {"named like a backup", run_step::reading, code::file_name, {}, "",
       "logs/LOG.TXT: code 13: a log whose name starts with \"$\" would be its own backup, and a run refuses "
       "it; copy it to a name of its own first"},
      {"line too short", run_step::reading, code::file_format, {}, "",
       "logs/LOG.TXT: code 21: a data line is too short to reach the frequency column; no file was changed; "
       "letsel --check logs/LOG.TXT lists every bad line"},
      {"no band", run_step::reading, code::frequency, {}, "",
       "logs/LOG.TXT: code 22: a data line's frequency names no band; no file was changed; letsel --check "
       "logs/LOG.TXT lists every bad line"},
      {"log changed while read", run_step::reading, code::file_node_inconsistency, {}, "",
       "logs/LOG.TXT: code 5: the log changed while it was read (does another program write to it?); no "
       "file was changed"},
      {"read failed", run_step::reading, code::disk_io, {{"logs/LOG.TXT", true}}, "",
       "logs/LOG.TXT: code 10: reading the log, or writing the new log beside it, failed: Input/output error; no "
       "file was changed", EIO},
      {"the new log refused in a read-only directory", run_step::reading, code::disk_io, {{"logs/LOG.TXT", true}},
       "", "logs/LOG.TXT: code 10: reading the log, or writing the new log beside it, failed: Permission denied; "
       "no file was changed", EACCES},
      {"a failure with no reason", run_step::reading, code::disk_io, {{"logs/LOG.TXT", true}}, "",
       "logs/LOG.TXT: code 10: reading the log, or writing the new log beside it, failed; no file was changed"},
      {"a dry run finds the temporary name taken", run_step::reading, code::disk_io,
       {{"logs/LOG.TXT", true}, {"logs/LETSEL$$.$T$", true}}, "",
       temp + ": code 10: left from a run that did not finish: " + check},
      {"internal fault", run_step::reading, code::not_used_node, {}, "",
       "logs/LOG.TXT: code 4: an internal fault of the allocation; please report it (letsel --help says "
       "where); no file was changed"},
      {"the temporary name taken", run_step::renaming, code::disk_io,
       {{"logs/LOG.TXT", true}, {"logs/LETSEL$$.$T$", true}}, "",
       temp + ": code 10: left from a run that did not finish, or another run is at work: " + check},
      {"the rename refused", run_step::renaming, code::disk_io, {{"logs/LOG.TXT", true}}, "",
       "logs/LOG.TXT: code 10: the log cannot be renamed to " + temp +
           ": Read-only file system; no file was changed", EROFS},
      {"the new log not written", run_step::replacing, code::disk_io, {{"logs/LETSEL$$.$T$", true}}, "",
       "logs/LOG.TXT: code 10: writing the new log, or giving it the log's name, failed: No space left on "
       "device; the log as read is kept as " + temp + ": " + check, ENOSPC},
      {"the new log not written, the log put back", run_step::replacing, code::disk_io, {{"logs/LOG.TXT", true}},
       "",
       "logs/LOG.TXT: code 10: writing the new log, or giving it the log's name, failed: Disk quota exceeded; "
       "the log is back under its name, unchanged", EDQUOT},
      {"another program wrote while the log was replaced", run_step::replacing, code::file_node_inconsistency,
       {{"logs/LETSEL$$.$T$", true}}, "",
       "logs/LOG.TXT: code 5: another program wrote to the log during the run; the log as read is kept as " +
           temp + ": " + check},
      {"another program wrote to the pre-run copy", run_step::keeping_backup, code::file_node_inconsistency,
       {}, "",
       "logs/LOG.TXT: code 5: the log is lettered, but another program wrote to the log during the run: " +
           temp + " holds the log as read, with what it wrote"},
      {"the pre-run copy could not be looked at", run_step::keeping_backup, code::disk_io, {}, "",
       "logs/LOG.TXT: code 10: the log is lettered, but a read, a write or a sync failed: Input/output error; " +
           temp + " holds the log as read", EIO},
      {"standard output", run_step::output, code::disk_io, {}, "",
       "standard output: code 10: what was written did not all reach it: Broken pipe", EPIPE},
  };
  for (const Case& c : cases) {
    // The rows share one store, so a file left from the row before could select another wording.
    fs.files.clear();
    for (const auto& [path, regular] : c.files) {
      fs.files[path].bytes = "x\r\n";
      fs.files[path].regular = regular;
    }
    // Set for each row, zero included, so that no reason carries over. It plays the part of the
    // failed call, which does not happen here.
    io_failure_reason = c.reason;
    EXPECT_EQ(failure_words(c.id, scene(c.step, c.argument)), c.want) << c.what;
  }
}

// The reason given is that of the call that failed, though a look the words make
// fails too (the platform's table notes every failing call).
TEST(FailureWordsOnThePlatform, TheReasonIsTheFailedCallsNotALaterLooks) {
  // This is a plain TEST without the fixture, so the looks go to the real system. Nothing can
  // stand below /dev/null, which is not a directory, so a look there fails with ENOTDIR.
  failure_scene_record s;
  s.step = run_step::replacing;
  s.log = "/dev/null/LOG.TXT";
  s.temporary = "/dev/null/LETSEL$$.$T$";  // a look fails: not a directory
  // This is the reason the words must give. It has to be picked up before the first look, because
  // the failing look overwrites the same variable.
  io_failure_reason = ENOSPC;
  const std::string words = failure_words(code::disk_io, s);
  EXPECT_NE(words.find("failed: No space left on device;"), std::string::npos) << words;
  // Proves that a look really took place and failed. Without this check the test would also pass
  // if the words made no look at all, and the order would go untested.
  EXPECT_EQ(io_failure_reason, ENOTDIR) << "the look failed as it should, and noted its own";
  // No fixture clears the reason for this test, so it does so itself.
  io_failure_reason = 0;
}

// A log another run holds is said to be at work, whatever stands beside it.
TEST_F(FailureWords, AnotherRunAtWorkIsNamed) {
  // The flag must outrank the files. In the table above, the same step and code with the temporary
  // name taken speak of a run that did not finish, which would be wrong advice while that run is
  // still going.
  failure_scene_record s = scene(run_step::reading);
  s.another_run = true;
  const std::string want = "logs/LOG.TXT: code 10: another run is at work on the log (it holds the log's lock); no "
                           "file was changed: run again once it is done";
  EXPECT_EQ(failure_words(code::disk_io, s), want);
  // Indexing creates the entry, so the second call sees a file under the temporary name where the
  // first saw none.
  fs.files["logs/LETSEL$$.$T$"].bytes = "x\r\n";
  EXPECT_EQ(failure_words(code::disk_io, s), want);
}

// A line the reading stopped at is named as compilers and the check name it.
TEST_F(FailureWords, AContentErrorNamesItsLineAndColumn) {
  failure_scene_record s = scene(run_step::reading);
  s.line = 5;
  s.column = 58;
  // The position follows the name directly, as in name:5:58, and the rest of the message is the
  // same as without one.
  EXPECT_EQ(failure_words(code::frequency, s),
            "logs/LOG.TXT:5:58: code 22: a data line's frequency names no band; no file was changed; "
            "letsel --check logs/LOG.TXT lists every bad line");
  s.log = "lo gs/A.TXT";
  // The position stays outside the quotes. The first 32 characters are the quoted name (13),
  // ":5:58" (5), ": code 21" (9) and ": a d" (5), so the comparison ends just inside the wording.
  EXPECT_EQ(failure_words(code::file_format, s).substr(0, 32), "'lo gs/A.TXT':5:58: code 21: a d");
}

// Names that need quotes are quoted, in the subject and in the commands.
TEST_F(FailureWords, NamesAsTheShellTakesThem) {
  failure_scene_record s = scene(run_step::reading);
  // The tab calls for the $'...' form, while the temporary name, with a space and $ but no control
  // byte, gets plain single quotes. One message thus shows both.
  s.log = "lo gs/A\tB.TXT";
  s.temporary = "lo gs/LETSEL$$.$T$";
  // The store is keyed by the raw name; quoting belongs to the text alone.
  fs.files[s.temporary].bytes = "x\r\n";
  // With a copy beside the log, the ending changes: instead of offering a list of the bad lines,
  // it names the leftover file and sends the reader to the check to learn what each one holds.
  EXPECT_EQ(failure_words(code::frequency, s),
            "$'lo gs/A\\tB.TXT': code 22: a data line's frequency names no band; no file was changed; "
            "'lo gs/LETSEL$$.$T$' stands beside the log, left by a run that stopped: letsel --check "
            "$'lo gs/A\\tB.TXT' says what each holds");
  // The log itself was not put in the store, so the same scene now reads as a lost log with its
  // copy left. In the mv command the names stand in plain single quotes with the tab as a raw
  // byte, which the shell takes as the same name as the $'...' form in the subject.
  EXPECT_EQ(failure_words(code::file_missing, s),
            "$'lo gs/A\\tB.TXT': code 11: the log cannot be opened for reading: it is missing, but "
            "'lo gs/LETSEL$$.$T$' holds it as an earlier run read it; to put it back: "
            "mv -n 'lo gs/LETSEL$$.$T$' 'lo gs/A\tB.TXT'");
}

// A run that keeps its pre-run copy says where the log as it was stays, and why.
TEST_F(FailureWords, KeptCopySaysWhereTheLogAsItWasStaysAndWhy) {
  // All the rows begin alike; what stands under the backup name decides the reason and the advice
  // after it.
  const std::string head =
      "logs/LOG.TXT is lettered; the log as it was before this run stays under 'logs/LETSEL$$.$T$', since ";
  struct Case { const char* what; int backup; std::string want; };  // backup: 0 none, 1 regular, 2 other
  // A free name gets a plain mv, a regular file there is kept and the copy may be deleted later,
  // and anything else must be moved away first. The commands use mv -n so that a file which has
  // appeared there since is not overwritten.
  const Case cases[] = {
      {"the rename failed", 0,
       head + "it could not be renamed to 'logs/$OG.TXT': Read-only file system; to keep it as "
              "the backup: mv -n 'logs/LETSEL$$.$T$' 'logs/$OG.TXT'"},
      {"a backup kept, the copy not deleted", 1,
       head + "'logs/$OG.TXT', the backup of an earlier run, is kept and 'logs/LETSEL$$.$T$' could not be "
              "deleted: delete it when it is no longer needed"},
      {"a directory under the backup name", 2,
       head + "'logs/$OG.TXT' is not a regular file and cannot become the backup: move what stands there "
              "away, then mv -n 'logs/LETSEL$$.$T$' 'logs/$OG.TXT'"},
  };
  for (const Case& c : cases) {
    fs.files.clear();
    // Even naming the entry would create it, so the free-name row must skip this line.
    if (c.backup != 0) fs.files["logs/$OG.TXT"].regular = c.backup == 1;
    // The reason is set for all the rows, but it belongs only in the text of the failed rename;
    // the other two expected texts check that it does not slip in.
    io_failure_reason = EROFS;
    EXPECT_EQ(kept_copy_words(scene(run_step::keeping_backup)), c.want) << c.what;
  }
}

}  // namespace
