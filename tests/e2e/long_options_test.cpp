// The long options through the built program: --help and --version and their
// place among the other arguments, the dry run's diff applied by patch against a
// real run's result, the check's report, and a log named like a backup. Every case
// that must touch nothing compares the whole directory before and after: the names,
// the bytes and the modification times.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.h"
#include "support/directory_snapshot.h"
#include "support/log_lines.h"
#include "support/process.h"

namespace {

// The temporary file's name in the words for a person, and the commands on it, as
// the platform's shell takes them.
const bool windows_words = test_support::testing_windows_build();
const std::string temporary_word = windows_words ? "LETSEL$$.$T$" : "'LETSEL$$.$T$'";
const std::string remove_temporary = windows_words ? "del \"LETSEL$$.$T$\"" : "rm -- 'LETSEL$$.$T$'";
const std::string keep_aside = windows_words ? "if not exist \"LETSEL-SAVED\" move \"LETSEL$$.$T$\" \"LETSEL-SAVED\""
                                             : "mv -n 'LETSEL$$.$T$' 'LETSEL-SAVED'";

using test_support::console_line_end;
using test_support::fixture;
using test_support::in_dir;
using test_support::read_file;
using test_support::run_letsel;
using test_support::run_result;
using test_support::scratch_dir;
using test_support::snapshot;
using test_support::write_file;

const std::string bad_argument = "error : " + test_support::from_hex("88 F8 90 94");
const std::string bad_name = "error : " + test_support::from_hex("83 74 83 40 83 43 83 8B 96 BC");
const std::string no_file =
    "error : " + test_support::from_hex("83 74 83 40 83 43 83 8B 82 AA 82 A0 82 E8 82 DC 82 B9 82 F1");

// The messages are the Shift_JIS ones under the C locale.
test_support::run_options in_c_locale(const std::string& directory) {
  test_support::run_options o = in_dir(directory);
  o.env.insert_or_assign("LC_ALL", std::string(1, 'C'));
  return o;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "\"" + a + "\" ";
  return out;
}

// The text lines of the program's console output, split at its console line end.
std::vector<std::string> console_lines(const std::string& out) {
  const std::string nl = console_line_end();
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find(nl, start)) != std::string::npos; start = end + nl.size())
    lines.push_back(out.substr(start, end - start));
  if (start < out.size()) lines.push_back(out.substr(start) + "<no line end>");
  return lines;
}

std::string as_console(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + console_line_end();
  return out;
}

// A data line without its line end, of the narrow layout or, with width 99, of
// the wide one: the call at 13, letter in the letter column 56, the band
// right-aligned in the frequency field.
std::string qso(std::string_view call, std::string_view band, char letter = ' ', size_t width = 57) {
  const std::string field = std::string(4 - band.size(), ' ') + std::string(band) + "  CW";
  return test_support::data_line(
      {.call = std::string(call), .letter = letter, .field = field, .wide = width == 99});
}

TEST(LongOptions, HelpAndVersion) {
  scratch_dir dir;
  write_file(dir.file("LOG.TXT"), qso("DU3T", "21") + "\r\n");
  const auto before = snapshot(dir.path);

  const run_result version = run_letsel({"--version"}, in_dir(dir.path));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            as_console({"letsel " LETSEL_VERSION, "Copyright (C) " LETSEL_COPYRIGHT, "License: MIT"}));
  EXPECT_EQ(version.err, "");

  const run_result help = run_letsel({"--help"}, in_dir(dir.path));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  const std::vector<std::string> lines = console_lines(help.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Usage: letsel [FILENAME] [OPTIONS]");
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  // Every option, short and long, leads a line of its own; the files, the
  // statuses and the manual page are named.
  for (const std::string_view lead : {"  -A ", "  -Rxxyy", "  -Wxx ", "  -?, -H ", "  -- ", "  --help ",
                                      "  --version ", "  --dry-run ", "  --check "}) {
    bool found = false;
    for (const std::string& line : lines) found = found || line.compare(0, lead.size(), lead) == 0;
    EXPECT_TRUE(found) << "no line for \"" << lead << "\"";
  }
  for (const std::string_view word : {"LETSEL$$.$T$", "$ILENAME", "LOG.TXT", "Exit status: 0", "255",
                                      "code", "offset", "base"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  // The last line says where to report bugs and names the home page, where the
  // build was given them; else the last line names the documentation.
  const std::string bug = LETSEL_BUG_ADDRESS, home = LETSEL_HOME_PAGE;
  std::string last = "The manual page: man letsel.";
  if (!bug.empty()) {
    last = "Report bugs to: ";
    last.append(bug);
    if (!home.empty()) last.append("; home page: <").append(home).append(">");
  } else if (!home.empty()) {
    last = "Home page: <";
    last.append(home).append(">");
  }
  if (test_support::testing_windows_build() && bug.empty() && home.empty()) last = "QUICKSTART.TXT, beside it.";
  EXPECT_EQ(lines.back(), last);
  // Never an address that is none, nor the source tree.
  for (const std::string_view word : {"example.org", "example.com", "source tree"})
    EXPECT_EQ(help.out.find(word), std::string::npos) << word;
  // The default key as the platform's shell takes it, and the manual where the
  // platform has it: man on POSIX, the HTML page beside letsel.exe on Windows.
  const bool windows = test_support::testing_windows_build();
  for (const std::string_view word : {"-R'C\"CL'", "man letsel", "-RC\\^\"CL", "letsel.1.html", "QUICKSTART.TXT"}) {
    const bool posix_word = word == "-R'C\"CL'" || word == "man letsel";
    EXPECT_EQ(help.out.find(word) != std::string::npos, posix_word != windows) << word;
  }
  EXPECT_EQ(snapshot(dir.path), before);
}

// Long options against each other and against failing arguments: each ends at the
// first argument that ends the run, and none touches the log that stands there.
TEST(LongOptions, ArgumentOrder) {
  enum class want { help, version, usage, code_14, code_13 };
  struct Case { std::vector<std::string> args; want outcome; };
  const Case cases[] = {
      {{"--help"}, want::help},
      {{"--version"}, want::version},
      {{"--", "--help"}, want::help},
      {{"--help", "-X"}, want::help},
      {{"--help", std::string(300, 'N')}, want::help},
      {{"--help", "-?"}, want::help},
      {{"-?", "--help"}, want::usage},
      {{"--version", "--help"}, want::version},
      {{"--dry-run", "--help"}, want::help},
      {{"--check", "--version"}, want::version},
      {{"-X", "--help"}, want::code_14},
      {{"-RZ1", "--version"}, want::code_14},
      {{std::string(300, 'N'), "--version"}, want::code_13},
      {{"--dry-run", "-X"}, want::code_14},
      {{"--check", "-W00"}, want::code_14},
      // Misspelt and unknown long options: matched exactly, in lower case.
      {{"--HELP"}, want::code_14},
      {{"--Help"}, want::code_14},
      {{"--hel"}, want::code_14},
      {{"--helpx"}, want::code_14},
      {{"--versions"}, want::code_14},
      {{"--dryrun"}, want::code_14},
      {{"--dry_run"}, want::code_14},
      {{"--dry-run="}, want::code_14},
      {{"--DRY-RUN"}, want::code_14},
      {{"--check-all"}, want::code_14},
      {{"---"}, want::code_14},
      {{"--x"}, want::code_14},
      {{"LOG.TXT", "--dry-runn"}, want::code_14},
      {{"--dry-runn", "--help"}, want::code_14},
      {{"--chek", "--dry-run"}, want::code_14},
  };
  const std::string nl = console_line_end();
  const std::string usage = "LETSEL  Ver. 1.0" + nl + nl + "USAGE : LETSEL <FILENAME> <OPTIONS>" + nl + nl;
  const std::string version =
      as_console({"letsel " LETSEL_VERSION, "Copyright (C) " LETSEL_COPYRIGHT, "License: MIT"});
  scratch_dir first;
  const std::string help = run_letsel({"--help"}, in_dir(first.path)).out;
  for (const Case& c : cases) {
    scratch_dir dir;
    write_file(dir.file("LOG.TXT"), qso("DU3T", "21") + "\r\n");
    const auto before = snapshot(dir.path);
    const run_result r = run_letsel(c.args, in_c_locale(dir.path));
    switch (c.outcome) {
      case want::help: EXPECT_EQ(r.out, help) << joined(c.args); break;
      case want::version: EXPECT_EQ(r.out, version) << joined(c.args); break;
      case want::usage: EXPECT_EQ(r.out, usage) << joined(c.args); break;
      case want::code_14: EXPECT_EQ(r.err, bad_argument) << joined(c.args); break;
      case want::code_13: EXPECT_EQ(r.err, bad_name) << joined(c.args); break;
    }
    const bool text = c.outcome == want::help || c.outcome == want::version || c.outcome == want::usage;
    EXPECT_EQ(r.status, text ? 0 : 1) << joined(c.args);
    EXPECT_EQ(text ? r.err : r.out, "") << joined(c.args);
    EXPECT_EQ(snapshot(dir.path), before) << joined(c.args);
  }
}

// "--" alone is still no long option: it runs on LOG.TXT with every default.
TEST(LongOptions, DoubleDashAloneStillRuns) {
  scratch_dir dir;
  const std::string log = qso("DU3T", "21") + "\r\n";
  write_file(dir.file("LOG.TXT"), log);
  const run_result r = run_letsel({"--"}, in_dir(dir.path));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir.file("LOG.TXT")), qso("DU3T", "21", 'T') + "\r\n");
  EXPECT_EQ(read_file(dir.file("$OG.TXT")), log);
}

// A log with every kind of line the program reads: mode lines, lines with LF
// alone, lone CRs, a CR before a CR LF, a letter column holding a digit, a line of
// two pieces, the switch to the wide layout, a last line cut by a Ctrl-Z with
// text after it.
std::string every_kind_log() {
  std::string log = "m narrow layout\r\n";
  log += qso("DU3T", "21") + "\r\n";
  log += qso("RL2A", "21") + "\n";
  log += qso("HG\rT", "21") + "\r\n";
  log += qso("AB1CD", "7") + "\r\r\n";
  log += qso("K1ABC", "14", '5') + "\r\n";
  std::string first_piece = qso("W1AW", "14");
  first_piece.resize(255, ' ');
  log += first_piece + qso("W2AW", "14") + "\r\n";
  for (int i = 0; i < 12; ++i) log += qso("JA" + std::to_string(i) + "XYZ", "28", i % 3 == 0 ? 'Q' : ' ') + "\r\n";
  log += "m" + std::string(89, '-') + "\r\n";
  for (int i = 0; i < 5; ++i) log += qso("DL" + std::to_string(i) + "Q", "144", ' ', 99) + "\n";
  log += qso("OK1ZZ", "144", ' ', 99) + "\x1A" + "after the end\r\n" + qso("X", "14") + "\r\n";
  return log;
}

// The same kinds, with LF line ends only and a last line without one.
std::string lf_log_without_last_line_feed() {
  std::string log = "m LF only\n";
  for (int i = 0; i < 20; ++i) log += qso("UA" + std::to_string(i) + "AB", i < 10 ? "7" : "3.5") + "\n";
  return log + qso("ZZ9ZZ", "7");
}

bool patch_runs() { return std::system("patch --version > /dev/null 2>&1") == 0; }

// The dry run's diff, applied by patch to the log as it is, gives the real run's
// result byte for byte, and the dry run leaves the directory as it was.
TEST(DryRun, PatchGivesTheRunsResult) {
  // Under wine the test itself still runs on Linux, and so does patch.
  if (!patch_runs()) {
    if (test_support::testing_windows_build()) GTEST_SKIP() << "patch cannot run here";
    FAIL() << "patch is not installed";
  }
  struct Case { std::string name; std::string log; std::vector<std::string> options; };
  const std::vector<Case> cases = {
      {"every kind of line", every_kind_log(), {}},
      {"every kind of line, -A", every_kind_log(), {"-A"}},
      {"every kind of line, -W on the M word", every_kind_log(), {"-WM@", "-RC1C2"}},
      {"LF only, no last line feed", lf_log_without_last_line_feed(), {}},
      {"worked example", fixture("worked.txt"), {}},
      {"bands", fixture("bands.txt"), {}},
      {"bands, second run", fixture("bands.per-band.want"), {"-A"}},
      {"modes", fixture("modes.txt"), {}},
      {"text mode", fixture("text.txt"), {}},
      {"contest", fixture("logfile/contest.txt"), {}},
      {"Ctrl-Z", fixture("logfile/ctrl_z.txt"), {}},
      {"no last line feed", fixture("logfile/no_last_lf.txt"), {}},
      {"NUL bytes", fixture("logfile/nul.txt"), {}},
      {"nothing to change", "m only mode lines\r\nm and nothing else\r\n", {}},
  };
  for (const Case& c : cases) {
    scratch_dir preview;
    write_file(preview.file("LOG.TXT"), c.log);
    const auto before = snapshot(preview.path);
    std::vector<std::string> args = c.options;
    args.push_back("--dry-run");
    const run_result dry = run_letsel(args, in_dir(preview.path));
    ASSERT_EQ(dry.status, 0) << c.name << ": " << dry.err;
    EXPECT_EQ(snapshot(preview.path), before) << c.name;
    EXPECT_EQ(dry.err.find(std::string("LOG.TXT: a dry run, no file changed") + console_line_end()), 0u)
        << c.name << ": " << dry.err;

    scratch_dir real;
    write_file(real.file("LOG.TXT"), c.log);
    std::vector<std::string> run_args = c.options;
    run_args.push_back("LOG.TXT");
    const run_result run = run_letsel(run_args, in_dir(real.path));
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    const std::string want = read_file(real.file("LOG.TXT"));

    scratch_dir work;
    write_file(work.file("log"), c.log);
    std::string patched = c.log;
    if (!dry.out.empty()) {
      EXPECT_EQ(dry.out.rfind("--- LOG.TXT\n+++ LOG.TXT\n@@ -", 0), 0u) << c.name << ": " << dry.out;
      write_file(work.file("diff"), dry.out);
      const std::string command = "patch -s -o " + work.file("patched") + " " + work.file("log") + " < " +
                                  work.file("diff");
      ASSERT_EQ(std::system(command.c_str()), 0) << c.name << ":\n" << dry.out;
      patched = read_file(work.file("patched"));
    }
    EXPECT_EQ(patched, want) << c.name << ":\n" << dry.out;
    EXPECT_EQ(dry.out.empty(), want == c.log) << c.name;
  }
}

// The diff itself, on a small log: the hunks, their context of three lines, the
// header ranges as diff -u writes them, and the end of a last line without LF.
TEST(DryRun, DiffInTheFormatOfDiffU) {
  scratch_dir plain;
  std::string plain_log;
  for (int i = 0; i < 10; ++i) plain_log += qso('K' + std::to_string(i) + "ZZ", "14", 'Z') + "\r\n";
  plain_log += qso("KAB", "21", '7');  // no line feed; gets A, the first key letter
  write_file(plain.file("LOG.TXT"), plain_log);
  // K0ZZ keeps its Z; K1ZZ to K9ZZ get none (their one letter is taken), so
  // their Z becomes a blank.
  const run_result r = run_letsel({"--dry-run"}, in_dir(plain.path));
  ASSERT_EQ(r.status, 0) << r.err;
  // Each line with its own bytes, its CR LF included.
  std::string expected = "--- LOG.TXT\n+++ LOG.TXT\n@@ -1,11 +1,11 @@\n";
  const auto add = [&](char mark, const std::string& line, std::string_view end) {
    expected += mark;
    expected += line;
    expected += end;
  };
  const std::string_view no_line_feed = "\n\\ No newline at end of file\n";
  add(' ', qso("K0ZZ", "14", 'Z'), "\r\n");
  for (int i = 1; i < 10; ++i) add('-', qso(std::string(1, 'K') + std::to_string(i) + "ZZ", "14", 'Z'), "\r\n");
  add('-', qso("KAB", "21", '7'), no_line_feed);
  for (int i = 1; i < 10; ++i) add('+', qso(std::string(1, 'K') + std::to_string(i) + "ZZ", "14", ' '), "\r\n");
  add('+', qso("KAB", "21", 'A'), no_line_feed);
  EXPECT_EQ(r.out, expected);

  // Two changes seven lines apart are two hunks; six apart, one.
  for (const int gap : {6, 7}) {
    scratch_dir d;
    std::string text;
    text += qso("G0AA", "14", 'X') + "\r\n";
    for (int i = 0; i < gap; ++i) text += "m quiet " + std::to_string(i) + "\r\n";
    text += qso("G0BB", "21", 'X') + "\r\n";
    write_file(d.file("LOG.TXT"), text);
    const run_result g = run_letsel({"--dry-run"}, in_dir(d.path));
    ASSERT_EQ(g.status, 0) << g.err;
    std::string hunks = "--- LOG.TXT\n+++ LOG.TXT\n";
    auto context = [&](int from, int to) {
      for (int i = from; i < to; ++i) hunks += " m quiet " + std::to_string(i) + "\r\n";
    };
    if (gap == 6) {
      hunks += "@@ -1,8 +1,8 @@\n-" + qso("G0AA", "14", 'X') + "\r\n+" + qso("G0AA", "14", 'A') + "\r\n";
      context(0, 6);
      hunks += "-" + qso("G0BB", "21", 'X') + "\r\n+" + qso("G0BB", "21", 'B') + "\r\n";
    } else {
      hunks += "@@ -1,4 +1,4 @@\n-" + qso("G0AA", "14", 'X') + "\r\n+" + qso("G0AA", "14", 'A') + "\r\n";
      context(0, 3);
      hunks += "@@ -6,4 +6,4 @@\n";
      context(4, 7);
      hunks += "-" + qso("G0BB", "21", 'X') + "\r\n+" + qso("G0BB", "21", 'B') + "\r\n";
    }
    EXPECT_EQ(g.out, hunks) << "gap " << gap;
  }
}

// The summary on standard error: each group, the line ends, and the backup, both
// when it is still to come and when one stands there.
TEST(DryRun, Summary) {
  scratch_dir dir;
  // On 21 MHz only DU3T gets T, the one letter all three prefer and the other two
  // cannot avoid; on 7 MHz the CR inside W1AW's call is dropped before it is read.
  std::string log = "m summary\r\n" + qso("DU3T", "21") + "\r\n" + qso("RL2T", "21") + "\n" + qso("HG7T", "21") +
                    "\r\n" + qso("W1\rAW", "7") + "\r\n" + qso("ZZ", "7") + "\r\n";
  write_file(dir.file("LOG.TXT"), log);
  const std::string nl = console_line_end();
  const run_result first = run_letsel({"--dry-run"}, in_dir(dir.path));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, as_console({
                           "LOG.TXT: a dry run, no file changed",
                           "7 MHz: 2 entries, 2 lettered, 0 blanks, 24 letters left free: "
                           "B C D E F G H I J K L M N O P Q R S T U V W X Y",
                           "21 MHz: 3 entries, 1 lettered, 2 blanks, 25 letters left free: "
                           "A B C D E F G H I J K L M N O P Q R S U V W X Y Z",
                           "  line 3, key \"2T\": its one letter, T, went to another entry",
                           "  line 4, key \"7T\": its one letter, T, went to another entry",
                           "line ends: 5 CR LFs kept, 1 LF alone written as CR LF, 1 CR inside lines dropped",
                           "backup: $OG.TXT does not exist; the log as read would become it",
                       }));
  const run_result whole = run_letsel({"-A", "--dry-run"}, in_dir(dir.path));
  EXPECT_NE(whole.err.find(nl + "the whole log (-A): 5 entries, 3 lettered, 2 blanks, 23 letters left free: "
                                 "B C D E F G H I J K L M N O P Q R S U V W X Y" + nl),
            std::string::npos)
      << whole.err;

  write_file(dir.file("$OG.TXT"), std::string(1234, 'b'));
  write_file(dir.file("END.TXT"), log + "m cut\x1A" + "1234567");
  const run_result later = run_letsel({"END", "--dry-run"}, in_dir(dir.path));
  EXPECT_NE(later.err.find("line ends: 5 CR LFs kept, 1 LF alone written as CR LF, 1 CR inside lines dropped, "
                           "8 bytes from the Ctrl-Z in line 7 on dropped" + nl),
            std::string::npos)
      << later.err;
  EXPECT_NE(later.err.find("backup: $ND.TXT does not exist"), std::string::npos) << later.err;
  const run_result kept = run_letsel({"--dry-run"}, in_dir(dir.path));
  EXPECT_NE(kept.err.find("backup: $OG.TXT exists (1234 bytes, modified 2"), std::string::npos) << kept.err;
  EXPECT_NE(kept.err.find(") and would be kept; the log as read would be deleted" + nl), std::string::npos)
      << kept.err;

  // Only a regular file is a backup: with a directory there, a run keeps its copy
  // under the temporary name, and the dry run says so.
  ASSERT_EQ(mkdir(dir.file("$ND.TXT").c_str(), 0755), 0);
  const run_result odd = run_letsel({"END", "--dry-run"}, in_dir(dir.path));
  EXPECT_NE(odd.err.find("backup: $ND.TXT is not a regular file; the log as read would stay under "
                         "LETSEL$$.$T$ and the run end with status 255" + nl),
            std::string::npos)
      << odd.err;
}

// Where a run would fail before it changes anything, the dry run fails with the
// same status and message. Where the files beside the log are the reason, its
// summary says so first; a log that is missing while a file from an earlier run
// stands under the temporary name is said so, with the command that puts it back.
TEST(DryRun, FailsAsTheRunWould) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::string why;  // the summary's reason, or none where the message says it
  };
  const Case cases[] = {
      {"line too short", {{"LOG.TXT", qso("DU3T", "21") + "\r\nshort\r\n"}}, {}, ""},
      {"no band", {{"LOG.TXT", qso("DU3T", "145") + "\r\n"}}, {}, ""},
      {"no log", {}, {}, "LOG.TXT cannot be opened as a file: a run stops there (code 11)"},
      {"temporary file left", {{"LOG.TXT", qso("DU3T", "21") + "\r\n"}, {"LETSEL$$.$T$", qso("DU3T", "21") + "\r\n"}}, {},
       "LETSEL$$.$T$ stands beside the log, left by a run that stopped: a run reads the log, then stops and "
       "changes nothing (code 10); " + temporary_word + " holds the log as a run read it, and LOG.TXT holds the same "
       "bytes: delete the copy (" + remove_temporary + ")"},
      {"bad specifier", {{"LOG.TXT", qso("DU3T", "21") + "\r\n"}}, {"-W00"}, ""},
  };
  for (const Case& c : cases) {
    scratch_dir dry_dir, run_dir;
    for (const auto& [name, bytes] : c.files) {
      write_file(dry_dir.file(name), bytes);
      write_file(run_dir.file(name), bytes);
    }
    const auto before = snapshot(dry_dir.path);
    std::vector<std::string> args = c.args;
    args.push_back("--dry-run");
    const run_result dry = run_letsel(args, in_c_locale(dry_dir.path));
    std::vector<std::string> run_args = c.args;
    run_args.push_back("--");
    const run_result run = run_letsel(run_args, in_c_locale(run_dir.path));
    EXPECT_EQ(dry.status, 1) << c.name;
    EXPECT_EQ(dry.status, run.status) << c.name;
    const std::string summary =
        c.why.empty() ? "" : as_console({"LOG.TXT: a dry run, no file changed", c.why});
    EXPECT_EQ(dry.err, summary + run.err) << c.name;
    EXPECT_EQ(dry.out, "") << c.name;
    EXPECT_EQ(snapshot(dry_dir.path), before) << c.name;
  }

  scratch_dir dir;
  write_file(dir.file("LETSEL$$.$T$"), qso("DU3T", "21") + "\r\n");
  const auto before = snapshot(dir.path);
  const run_result dry = run_letsel({"--dry-run"}, in_c_locale(dir.path));
  EXPECT_EQ(dry.status, 1);
  const std::string move = test_support::testing_windows_build()
                                 ? "if not exist \"LOG.TXT\" move \"LETSEL$$.$T$\" \"LOG.TXT\""
                                 : "mv -n 'LETSEL$$.$T$' 'LOG.TXT'";
  EXPECT_EQ(dry.err, as_console({"LOG.TXT: a dry run, no file changed",
                                 temporary_word + " holds the log as a run read it, and nothing stands under "
                                 "LOG.TXT; to put the log back: " + move}) +
                         no_file);
  EXPECT_EQ(snapshot(dir.path), before);
}

// A log with one case of every problem the check reports, each line asserted with
// its line and column.
TEST(Check, EveryErrorAndWarning) {
  std::string log = "m check\r\n";                                  // 1
  log += qso("DU3T", "21") + "\r\n";                                // 2: fine
  log += qso("K1ABC", "14", '5') + "\r\n";                          // 3: digit in the letter column
  log += "05-25 0627   9999  short\r\n";                            // 4: too short, key "99"
  log += qso("RL2A", "145") + "\r\n";                               // 5: no band
  log += qso("HG\r7T", "21") + "\r\n";                              // 6: lone CR
  std::string piece = qso("W1AW", "14");
  piece.resize(255, ' ');
  log += piece + qso("W2AW", "14") + "\r\n";                        // 7: two pieces
  log += "m" + std::string(89, '-') + "\r\n";                       // 8: switch part-way
  log += qso("DL1Q", "144", ' ', 99) + "\x1A" + "dropped\r\n";      // 9: Ctrl-Z with text after it
  scratch_dir dir;
  write_file(dir.file("LOG.TXT"), log);
  const auto before = snapshot(dir.path);
  const run_result r = run_letsel({"--check"}, in_dir(dir.path));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(console_lines(r.out),
            (std::vector<std::string>{
                "LOG.TXT:3:57: warning: the letter column holds \"5\", which a run overwrites",
                "LOG.TXT:4:16: warning: the key \"99\" holds no letter; the entry gets a blank",
                "LOG.TXT:4:25: error: the data line ends before the frequency column 58 (code 21)",
                "LOG.TXT:5:59: error: the frequency \"145\" names no band (code 22)",
                "LOG.TXT:6:16: warning: a CR inside the line, which a run drops",
                "LOG.TXT:7:256: warning: the line has 321 characters, more than 255; a run reads it in 2 "
                "pieces of up to 255, each a line of its own",
                "LOG.TXT:8:1: warning: this mode line is longer than 80 characters and switches to the wide "
                "layout; the data lines before it were read in the narrow layout",
                "LOG.TXT:9:108: warning: 9 bytes after a Ctrl-Z, which ends the log; a run drops them",
                "LOG.TXT: 2 errors, 6 warnings",
            }));
  EXPECT_EQ(snapshot(dir.path), before);
}

// The lines where a column is easy to get wrong: a blank data line (its key and
// its end at the line's first columns, CR or not), and a Ctrl-Z with exactly one
// byte after it, which is still text dropped, in the singular.
TEST(Check, ColumnsOfABlankLineAndOneByteAfterACtrlZ) {
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a blank line, CR LF",
       qso("DU3T", "21") + "\r\n\r\n",
       {"LOG.TXT:2:1: error: the data line ends before the frequency column 58 (code 21)",
        "LOG.TXT:2:2: warning: the key \"  \" holds no letter; the entry gets a blank", "LOG.TXT: 1 error, 1 warning"}},
      {"a blank line, LF",
       qso("DU3T", "21") + "\r\n\n",
       {"LOG.TXT:2:1: warning: the key \"  \" holds no letter; the entry gets a blank",
        "LOG.TXT:2:1: error: the data line ends before the frequency column 58 (code 21)", "LOG.TXT: 1 error, 1 warning"}},
      {"one byte after a Ctrl-Z",
       qso("DU3T", "21") + "\r\n\x1Ax",
       {"LOG.TXT:2:1: warning: 1 byte after a Ctrl-Z, which ends the log; a run drops them",
        "LOG.TXT: 0 errors, 1 warning"}},
      {"two bytes after a Ctrl-Z",
       qso("DU3T", "21") + "\r\n\x1Axy",
       {"LOG.TXT:2:1: warning: 2 bytes after a Ctrl-Z, which ends the log; a run drops them",
        "LOG.TXT: 0 errors, 1 warning"}},
  };
  for (const Case& c : cases) {
    scratch_dir dir;
    write_file(dir.file("LOG.TXT"), c.log);
    const run_result r = run_letsel({"--check"}, in_dir(dir.path));
    EXPECT_EQ(console_lines(r.out), c.lines) << c.name;
  }
}

// Every bad line is listed, errors in full; warnings of one kind beyond the first
// five are counted in one line. A clean log gives the count alone and status 0.
TEST(Check, ListsEveryBadLineAndSummarisesWarnings) {
  std::string log;
  for (int i = 0; i < 8; ++i) log += qso("JA" + std::to_string(i) + "AB", "14", '1') + "\r\n";
  for (int i = 0; i < 7; ++i) log += qso("JA" + std::to_string(i) + "CD", "13") + "\r\n";
  scratch_dir dir;
  write_file(dir.file("sub.log"), log);
  mkdir(dir.file("logs").c_str(), 0755);
  write_file(dir.file("logs/C.TXT"), log);
  const run_result r = run_letsel({"logs/C", "--check"}, in_dir(dir.path));
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> want;
  for (int i = 1; i <= 5; ++i)
    want.push_back("logs/C.TXT:" + std::to_string(i) + ":57: warning: the letter column holds \"1\", which a run overwrites");
  for (int i = 9; i <= 15; ++i)
    want.push_back("logs/C.TXT:" + std::to_string(i) + ":60: error: the frequency \"13\" names no band (code 22)");
  want.push_back("logs/C.TXT: warning: 3 more letter columns holding something other than a blank or a letter not shown");
  want.push_back("logs/C.TXT: 7 errors, 8 warnings");
  EXPECT_EQ(console_lines(r.out), want);

  write_file(dir.file("GOOD.TXT"), qso("DU3T", "21", 'T') + "\r\n" + qso("RL2A", "21") + "\n");
  const run_result good = run_letsel({"--check", "GOOD"}, in_dir(dir.path));
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, as_console({"GOOD.TXT: 0 errors, 0 warnings"}));
  EXPECT_EQ(good.err, "");
}

// The reports of one line come in the order of their columns, whatever piece of
// the line they concern, and a key shows its characters in the order of its
// specifiers.
TEST(Check, InLineThenColumnOrderAndKeysAsWritten) {
  std::string two_pieces = qso("W1AW", "14");
  two_pieces.resize(255, ' ');
  two_pieces += qso("W2AW", "145");
  const std::string log = qso("12345", "21") + "\r\n" + two_pieces + "\r\n";
  scratch_dir dir;
  write_file(dir.file("LOG.TXT"), log);
  const run_result r = run_letsel({"--check"}, in_dir(dir.path));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(console_lines(r.out),
            (std::vector<std::string>{
                "LOG.TXT:1:17: warning: the key \"45\" holds no letter; the entry gets a blank",
                "LOG.TXT:2:256: warning: the line has 321 characters, more than 255; a run reads it in 2 pieces of "
                "up to 255, each a line of its own",
                "LOG.TXT:2:314: error: the frequency \"145\" names no band (code 22)",
                "LOG.TXT: 1 error, 2 warnings",
            }));
}

// Where the letter a run writes would make a second run over its result write
// another letter or a blank, or stop: in the frequency field, or in the key. A
// line whose key changes but whose letter a second run leaves is no warning. The
// run itself writes where it is told.
TEST(Check, WarnsWhereTheNextRunWouldReadOtherwise) {
  const std::string log = qso("DU3T", "21") + "\r\n" + qso("RL2A", "144") + "\r\n";
  scratch_dir dir;
  write_file(dir.file("LOG.TXT"), log);
  const run_result band = run_letsel({"-W58", "--check"}, in_dir(dir.path));
  EXPECT_EQ(band.status, 0);
  EXPECT_EQ(console_lines(band.out),
            (std::vector<std::string>{
                "LOG.TXT:1:58: warning: the letter column lies in the frequency field; once a run writes \"T\" "
                "here, the next run reads no band and stops (code 22)",
                "LOG.TXT:2:58: warning: the letter column lies in the frequency field; once a run writes \"A\" "
                "here, the next run reads no band and stops (code 22)",
                "LOG.TXT: 0 errors, 2 warnings",
            }));
  // Over the last digit of a band: 21 becomes 2, which names none; 144 becomes 14.
  const run_result last_digit = run_letsel({"-W61", "--check"}, in_dir(dir.path));
  EXPECT_EQ(console_lines(last_digit.out),
            (std::vector<std::string>{
                "LOG.TXT:1:61: warning: the letter column holds \"1\", which a run overwrites",
                "LOG.TXT:1:61: warning: the letter column lies in the frequency field; once a run writes \"T\" "
                "here, the next run reads no band and stops (code 22)",
                "LOG.TXT:2:61: warning: the letter column holds \"4\", which a run overwrites",
                "LOG.TXT: 0 errors, 3 warnings",
            }));
  // Over the third character of the call, which the key reads: DU3T gets T over
  // its 3, and a second run reads the key "TT" and writes T there again.
  const run_result key = run_letsel({"-WC3", "--check"}, in_dir(dir.path));
  EXPECT_EQ(console_lines(key.out),
            (std::vector<std::string>{
                "LOG.TXT:1:16: warning: the letter column holds \"3\", which a run overwrites",
                "LOG.TXT:2:16: warning: the letter column holds \"2\", which a run overwrites",
                "LOG.TXT: 0 errors, 2 warnings",
            }));
  // After the call: K1X gets X, which lengthens its word, and a second run writes
  // X one column on; K2X gets a blank over a blank, and a second run too.
  scratch_dir words;
  std::string two_calls;
  for (const char* call : {"K1X", "K2X"}) {
    two_calls += test_support::data_line({.call = call, .field = "  14"});
    two_calls += "\r\n";
  }
  write_file(words.file("LOG.TXT"), two_calls);
  const run_result after = run_letsel({"-WC@", "--check"}, in_dir(words.path));
  EXPECT_EQ(console_lines(after.out),
            (std::vector<std::string>{
                "LOG.TXT:1:17: warning: the letter column touches the key \"1X\"; once a run writes \"X\" here, "
                "the next run reads the key \"XX\" and writes \"X\" at column 18",
                "LOG.TXT: 0 errors, 1 warning",
            }));
  // The dry run counts the same lines.
  const run_result dry = run_letsel({"-W58", "--dry-run"}, in_dir(dir.path));
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.err.find("next run: the letters written leave 2 lines without a band: a second run stops with code "
                         "22 at line 1 (--check shows where)" + console_line_end()),
            std::string::npos)
      << dry.err;
  const run_result counted = run_letsel({"-WC@", "--dry-run"}, in_dir(words.path));
  EXPECT_NE(counted.err.find("next run: a second run over the result writes another letter or a blank in 1 line: "
                             "1 for the key the letter gives them (--check shows where)" + console_line_end()),
            std::string::npos)
      << counted.err;
  const run_result quiet = run_letsel({"--dry-run"}, in_dir(dir.path));
  EXPECT_EQ(quiet.err.find("next run:"), std::string::npos) << quiet.err;
}

// A long mode line after data lines moves an N write position: the check reads
// the lines before it again, with their letter columns where the run writes,
// in the wide layout.
TEST(Check, TheWritePositionsALaterSwitchMoves) {
  const std::string log = qso("DU3T", "21") + "\r\n" + "m" + std::string(89, '-') + "\r\n" +
                          qso("DL1Q", "144", ' ', 99) + "\r\n";
  scratch_dir dir;
  write_file(dir.file("LOG.TXT"), log);
  const run_result r = run_letsel({"-WN0", "--check"}, in_dir(dir.path));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(console_lines(r.out),
            (std::vector<std::string>{
                "LOG.TXT:1:61: warning: the letter column holds \"1\", which a run overwrites",
                "LOG.TXT:1:61: warning: the letter column lies in the frequency field; once a run writes \"T\" "
                "here, the next run reads no band and stops (code 22)",
                "LOG.TXT:2:1: warning: this mode line is longer than 80 characters and switches to the wide layout; "
                "the data lines before it were read in the narrow layout",
                "LOG.TXT: 0 errors, 3 warnings",
            }));
}

// What stops a run before it reads: a missing log, a file left under the
// temporary name, a name like a backup's.
TEST(Check, WhatStopsARunBeforeItReads) {
  const std::string move = test_support::testing_windows_build()
                                 ? "if not exist \"LOG.TXT\" move \"LETSEL$$.$T$\" \"LOG.TXT\""
                                 : "mv -n 'LETSEL$$.$T$' 'LOG.TXT'";
  struct Case { std::string name; std::map<std::string, std::string> files; std::vector<std::string> args; std::vector<std::string> want; int status; };
  const Case cases[] = {
      {"no log", {}, {}, {"LOG.TXT: error: the log cannot be opened as a file (code 11)", "LOG.TXT: 1 error, 0 warnings"}, 1},
      {"no log, the temporary file there", {{"LETSEL$$.$T$", qso("DU3T", "21") + "\r\n"}}, {},
       {"LOG.TXT: error: the log cannot be opened as a file (code 11)",
        "LOG.TXT: note: " + temporary_word + " holds the log as a run read it, and nothing stands under LOG.TXT; "
        "to put the log back: " + move,
        "LOG.TXT: 1 error, 0 warnings"}, 1},
      {"log and the temporary file", {{"LOG.TXT", qso("DU3T", "21") + "\r\n"}, {"LETSEL$$.$T$", "x\r\n"}}, {},
       {"LOG.TXT: error: LETSEL$$.$T$ stands beside the log, left by a run that stopped; a run changes nothing "
        "until it is moved away (code 10)",
        "LOG.TXT: note: " + temporary_word + " is no log a run reads to its end: not a run's; LOG.TXT is left as "
        "it is; move the other file away for a run to go on (" + keep_aside + ")",
        "LOG.TXT: 1 error, 0 warnings"}, 1},
      {"named like a backup", {{"$OG.TXT", qso("DU3T", "21") + "\r\n"}}, {"$OG.TXT"},
       {"$OG.TXT: error: the log is named like a backup, its own backup name; a run refuses it (code 13)",
        "$OG.TXT: 1 error, 0 warnings"}, 1},
  };
  for (const Case& c : cases) {
    scratch_dir dir;
    for (const auto& [name, bytes] : c.files) write_file(dir.file(name), bytes);
    const auto before = snapshot(dir.path);
    std::vector<std::string> args = c.args;
    args.push_back("--check");
    const run_result r = run_letsel(args, in_dir(dir.path));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(console_lines(r.out), c.want) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(snapshot(dir.path), before) << c.name;
  }
}

// A log whose name starts with "$" would be its own backup: a run refuses it
// with code 13 and touches nothing, and so does a dry run, saying why.
TEST(BackupName, RefusedUntouched) {
  const std::vector<std::string> cases[] = {
      {"$ONTEST.TXT"}, {"-A", "$ONTEST.TXT"}, {"logs/$X"}, {"$ONTEST.TXT", "-RCL", "-W57"},
  };
  for (const auto& args : cases) {
    scratch_dir dir;
    write_file(dir.file("$ONTEST.TXT"), qso("DU3T", "21") + "\r\n");
    mkdir(dir.file("logs").c_str(), 0755);
    write_file(dir.file("logs/$X.TXT"), qso("DU3T", "21") + "\r\n");
    const auto before = snapshot(dir.path);
    const run_result r = run_letsel(args, in_c_locale(dir.path));
    EXPECT_EQ(r.status, 1) << joined(args);
    EXPECT_EQ(r.err, bad_name) << joined(args);
    EXPECT_EQ(r.out, "") << joined(args);
    EXPECT_EQ(snapshot(dir.path), before) << joined(args);
  }
  scratch_dir dir;
  write_file(dir.file("$ONTEST.TXT"), qso("DU3T", "21") + "\r\n");
  const auto before = snapshot(dir.path);
  const run_result dry = run_letsel({"$ONTEST.TXT", "--dry-run"}, in_c_locale(dir.path));
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_EQ(dry.out, "");
  EXPECT_EQ(dry.err, as_console({"$ONTEST.TXT: a dry run, no file changed",
                                 "the log is named like a backup, its own backup name: a run refuses it (code 13)"}) +
                         bad_name);
  EXPECT_EQ(snapshot(dir.path), before);
  // A name with "$" further on is an ordinary log.
  write_file(dir.file("A$B.TXT"), qso("DU3T", "21") + "\r\n");
  EXPECT_EQ(run_letsel({"A$B"}, in_dir(dir.path)).status, 0);
  EXPECT_EQ(read_file(dir.file("$$B.TXT")), qso("DU3T", "21") + "\r\n");
}

}  // namespace
