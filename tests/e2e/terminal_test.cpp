// The person at the terminal, through the built program: on a terminal the message
// of a failure is followed by one English line, a run that keeps its pre-run copy
// says so, and the usage text points to --help; elsewhere every byte stays as the
// DOS program wrote it. Every command that writes to standard output fails when
// its text does not get there. The dry run's headers name any log so that patch
// finds it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/build_kind.h"
#include "support/bytes.h"
#include "support/log_lines.h"
#include "support/process.h"

namespace {

using test_support::from_hex;
using test_support::in_dir;
using test_support::list_dir;
using test_support::read_file;
using test_support::run_letsel;
using test_support::run_options;
using test_support::run_result;
using test_support::scratch_dir;
using test_support::write_file;

// Wine gives the Windows build no pseudo-terminal and no /dev/full, and its names
// hold no tab, quote or backslash; tests/windows/wine.sh checks its console.
[[maybe_unused]] const bool posix_only =
    test_support::only_for(test_support::build_kind::posix, "Terminal.*:StandardOutput.*:DryRunHeaders.*");

const std::string no_file = "error : " + from_hex("83 74 83 40 83 43 83 8B 82 AA 82 A0 82 E8 82 DC 82 B9 82 F1");
const std::string bad_name = "error : " + from_hex("83 74 83 40 83 43 83 8B 96 BC");
const std::string bad_argument = "error : " + from_hex("88 F8 90 94");
const std::string bad_format =
    "error : " + from_hex("83 74 83 40 83 43 83 8B 82 CC 8C 60 8E AE 82 AA 88 E1 82 A2 82 DC 82 B7");
const std::string bad_frequency =
    "error : " + from_hex("8E FC 94 67 90 94 82 AA 8A D4 88 E1 82 C1 82 C4 82 A2 82 DC 82 B7");
const std::string disk_io = "error : DISK I/O";

std::string entry(const std::string& call, const std::string& band, char letter = ' ') {
  return test_support::data_line({.call = call, .letter = letter, .field = "  " + band + "  CW"}) + "\r\n";
}

const std::string good_log = entry("DU3T", "21") + entry("RL2A", "21");

// Files to lay out: a name ending in "/" is a directory.
using files = std::map<std::string, std::string>;

void lay_out(const scratch_dir& dir, const files& f) {
  for (const auto& [name, bytes] : f) {
    if (name.back() == '/') ASSERT_EQ(mkdir(dir.file(name).c_str(), 0755), 0) << name;
    else write_file(dir.file(name), bytes);
  }
}

run_options on(const std::string& directory, bool terminal) {
  run_options o = in_dir(directory);
  o.env["LC_ALL"] = "C";
  o.stderr_terminal = terminal;
  return o;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "\"" + a + "\" ";
  return out;
}

// Each failure on a terminal: its message, its line end and one line of words;
// not on a terminal: the message alone, as it always was. Both change the same.
TEST(Terminal, EveryFailureSaysWhatFailedTheCodeAndWhatToDo) {
  struct Case { std::vector<std::string> args; files setup; int status; std::string message; std::string words; };
  const std::string help = "; 'letsel --help' lists the options";
  const std::string check = "see letsel --check LOG.TXT";
  const Case cases[] = {
      // A near miss of a long option is named: one edit away, or its start.
      {{"--dryrun"}, {}, 1, bad_argument, "'--dryrun': code 14: unknown option; did you mean '--dry-run'?"},
      {{"--dry"}, {}, 1, bad_argument, "'--dry': code 14: unknown option; did you mean '--dry-run'?"},
      {{"-check"}, {}, 1, bad_argument, "'-check': code 14: unknown option; did you mean '--check'?"},
      {{"--verison"}, {}, 1, bad_argument, "'--verison': code 14: unknown option; did you mean '--version'?"},
      {{"--HELP"}, {}, 1, bad_argument, "'--HELP': code 14: unknown option; did you mean '--help'?"},
      {{"--dry-runs"}, {}, 1, bad_argument, "'--dry-runs': code 14: unknown option; did you mean '--dry-run'?"},
      {{"--color"}, {}, 1, bad_argument, "'--color': code 14: unknown option" + help},
      {{"LOG.TXT", "-"}, {}, 1, bad_argument, "'-': code 14: unknown option" + help},
      {{"-X"}, {}, 1, bad_argument, "'-X': code 14: unknown option" + help},
      {{"-RZ1"}, {}, 1, bad_argument,
       "'-RZ1': code 14: bad key: -R takes up to six column specifiers of two characters each; "
       "'letsel --help' lists them"},
      {{"-RC1C2C3C4C5C6C7"}, {}, 1, bad_argument,
       "'-RC1C2C3C4C5C6C7': code 14: bad key: -R takes up to six column specifiers of two characters each; "
       "'letsel --help' lists them"},
      {{"-W00"}, {}, 1, bad_argument,
       "'-W00': code 14: bad write position: -W takes one column specifier of two characters; "
       "'letsel --help' lists them"},
      {{"logs/"}, {}, 1, bad_name,
       "'logs/': code 13: bad file name: the name after the directory is empty, or longer than the file system "
       "allows (.TXT is added when it has no extension)"},
      {{"--"}, {}, 1, no_file, "LOG.TXT: code 11: the log cannot be opened for reading: there is no such file"},
      {{"lo gs/A B"}, {{"lo gs/", ""}}, 1, no_file,
       "'lo gs/A B.TXT': code 11: the log cannot be opened for reading: there is no such file"},
      {{"--"}, {{"LOG.TXT/", ""}}, 1, no_file,
       "LOG.TXT: code 11: the log cannot be opened for reading: it is not a regular file"},
      {{"--"}, {{"LETSEL$$.$T$", good_log}}, 1, no_file,
       "LOG.TXT: code 11: the log cannot be opened for reading: it is missing, but 'LETSEL$$.$T$' holds the log "
       "as a run read it, and nothing stands under LOG.TXT; to put the log back: mv -n 'LETSEL$$.$T$' 'LOG.TXT'"},
      {{"--"}, {{"LOG.TXT", good_log}, {"LETSEL$$.$T$", "left\r\n"}}, 1, disk_io,
       "'LETSEL$$.$T$': code 10: left from a run that did not finish, or another run is at work: 'LETSEL$$.$T$' "
       "is no log a run reads to its end: not a run's; LOG.TXT is left as it is; move the other file away for a "
       "run to go on (mv -n 'LETSEL$$.$T$' 'LETSEL-SAVED')"},
      {{"--dry-run"}, {{"LOG.TXT", good_log}, {"LETSEL$$.$T$", "left\r\n"}}, 1, disk_io,
       "'LETSEL$$.$T$': code 10: left from a run that did not finish: " + check},
      {{"--"}, {{"LOG.TXT", good_log + "05-25 0627   JA1ABC\r\n"}}, 1, bad_format,
       "LOG.TXT:3:20: code 21: a data line is too short to reach the frequency column; no file was changed; "
       "letsel --check LOG.TXT lists every bad line"},
      {{"logs/A"}, {{"logs/", ""}, {"logs/A.TXT", entry("DU3T", "145")}}, 1, bad_frequency,
       "logs/A.TXT:1:60: code 22: a data line's frequency names no band; no file was changed; letsel --check "
       "logs/A.TXT lists every bad line"},
      {{"$OG.TXT"}, {{"$OG.TXT", good_log}}, 1, bad_name,
       "'$OG.TXT': code 13: a log whose name starts with \"$\" would be its own backup, and a run refuses it; "
       "copy it to a name of its own first"},
      // A run that ends with 255 has no message; on a terminal it says why.
      {{"--"}, {{"LOG.TXT", good_log}, {"$OG.TXT/", ""}}, 255, "",
       "LOG.TXT is lettered; the log as it was before this run stays under 'LETSEL$$.$T$', since '$OG.TXT' is "
       "not a regular file and cannot become the backup: move what stands there away, then mv -n 'LETSEL$$.$T$' "
       "'$OG.TXT'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> after[2];
    for (const bool terminal : {false, true}) {
      scratch_dir dir;
      lay_out(dir, c.setup);
      run_result r = run_letsel(c.args, on(dir.path, terminal));
      EXPECT_EQ(r.status, c.status) << joined(c.args);
      EXPECT_EQ(r.out, "") << joined(c.args);
      // A dry run that stops as the run would says why in its summary first; the
      // words follow the message as they follow a run's.
      if (std::find(c.args.begin(), c.args.end(), "--dry-run") != c.args.end() && !c.message.empty()) {
        const size_t message = r.err.rfind(c.message);
        ASSERT_NE(message, std::string::npos) << r.err;
        EXPECT_NE(r.err.find("a dry run, no file changed"), std::string::npos) << r.err;
        r.err.erase(0, message);
      }
      if (terminal)
        EXPECT_EQ(r.err, (c.message.empty() ? "" : c.message + "\n") + "letsel: " + c.words + "\n")
            << joined(c.args);
      else
        EXPECT_EQ(r.err, c.message) << joined(c.args);
      after[terminal] = list_dir(dir.path);
    }
    EXPECT_EQ(after[0], after[1]) << joined(c.args);
  }
}

// A failed system call is told in the system's own words, in place of a guess;
// not on a terminal, not a byte more. Nothing is changed.
TEST(Terminal, AFailedSystemCallGivesTheSystemsReason) {
  struct Case { const char* what; long long file_size_limit; long long open_files_limit; std::string message; std::string words; };
  const Case cases[] = {
      {"no byte may be written", 0, -1, disk_io,
       "LOG.TXT: code 10: reading the log, or writing the new log beside it, failed: File too large; no file was "
       "changed"},
  };
  for (const Case& c : cases) {
    for (const bool terminal : {false, true}) {
      scratch_dir dir;
      write_file(dir.file("LOG.TXT"), good_log);
      run_options o = on(dir.path, terminal);
      o.file_size_limit = c.file_size_limit;
      o.open_files_limit = c.open_files_limit;
      const run_result r = run_letsel({"--"}, o);
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.err, terminal ? c.message + "\nletsel: " + c.words + "\n" : c.message) << c.what;
      EXPECT_EQ(read_file(dir.file("LOG.TXT")), good_log) << c.what;
      EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"LOG.TXT"}) << c.what;
    }
  }
}

// A log another run holds (its lock, taken here as a run takes it) is said to be
// at work, on a terminal; elsewhere the message alone. Nothing is changed.
TEST(Terminal, ALogAnotherRunHoldsIsSaidToBeAtWork) {
  for (const bool terminal : {false, true}) {
    scratch_dir dir;
    write_file(dir.file("LOG.TXT"), good_log);
    const int held = open(dir.file("LOG.TXT").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const run_result r = run_letsel({"--"}, on(dir.path, terminal));
    close(held);
    EXPECT_EQ(r.status, 1);
    const std::string words = "\nletsel: LOG.TXT: code 10: another run is at work on the log (it holds the log's "
                              "lock); no file was changed: run again once it is done\n";
    EXPECT_EQ(r.err, terminal ? disk_io + words : disk_io);
    EXPECT_EQ(read_file(dir.file("LOG.TXT")), good_log);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"LOG.TXT"});
  }
}

// A line the run cannot take is named where the check names it, the run and the
// dry run alike, whatever the layout. (The dry run reads the line's raw bytes; the
// run does not, and counts no CR inside the line before the column.)
TEST(Terminal, AContentErrorNamesTheLineAndColumnTheCheckNames) {
  struct Case { std::string log; bool run_too; };
  const std::string wide_mode = "m" + std::string(90, '-') + "\r\n";
  const Case cases[] = {
      {good_log + entry("JA1ABC", "145"), true},
      {good_log + "05-25 0627   JA1ABC\r\n" + entry("JA1ABC", "145"), true},
      {good_log + wide_mode + entry("JA1ABC", "21"), true},
      {"m x\r\n" + good_log + "05-25\r0627   JA1ABC\r\n", false},
  };
  for (const Case& c : cases) {
    const std::string& log = c.log;
    scratch_dir dir;
    write_file(dir.file("LOG.TXT"), log);
    const run_result check = run_letsel({"--check"}, on(dir.path, false));
    const size_t error = check.out.find(": error: ");
    ASSERT_NE(error, std::string::npos) << check.out;
    const size_t start = check.out.rfind('\n', error) == std::string::npos ? 0 : check.out.rfind('\n', error) + 1;
    const std::string where = check.out.substr(start, error + 1 - start);
    for (const char* mode : {"--", "--dry-run"}) {
      if (!c.run_too && std::string(mode) == "--") continue;
      const run_result r = run_letsel({mode}, on(dir.path, true));
      EXPECT_EQ(r.status, 1) << mode;
      EXPECT_NE(r.err.find("\nletsel: " + where + " code 2"), std::string::npos) << mode << "\n" << where << "\n" << r.err;
    }
    EXPECT_EQ(read_file(dir.file("LOG.TXT")), log);
  }
}

// Names as long as the file system allows are lettered, with their backup beside
// them under the name with "$" first; one byte more is refused with code 13, on a
// terminal with its English line, and nothing is touched.
TEST(Terminal, NamesAsLongAsTheFileSystemAllows) {
  const std::string longest = std::string(251, 'n') + ".log";  // NAME_MAX, 255 bytes
  struct Case { std::string arg; std::string log; std::string backup; };
  const Case cases[] = {
      {"CONTEST1.TXT", "CONTEST1.TXT", "$ONTEST1.TXT"},
      {"cqwpx-2024-cw.log", "cqwpx-2024-cw.log", "$qwpx-2024-cw.log"},
      {"contest.log.txt", "contest.log.txt", "$ontest.log.txt"},
      {"logs/" + std::string(251, 'n'), "logs/" + std::string(251, 'n') + ".TXT", "logs/$" + std::string(250, 'n') + ".TXT"},
      {longest, longest, "$" + longest.substr(1)},
  };
  for (const Case& c : cases) {
    for (const bool terminal : {false, true}) {
      scratch_dir dir;
      mkdir(dir.file("logs").c_str(), 0755);
      write_file(dir.file(c.log), good_log);
      const run_result r = run_letsel({c.arg}, on(dir.path, terminal));
      EXPECT_EQ(r.status, 0) << c.arg << r.err;
      EXPECT_EQ(r.err, "") << c.arg;
      EXPECT_NE(read_file(dir.file(c.log)), good_log) << c.arg;
      EXPECT_EQ(read_file(dir.file(c.backup)), good_log) << c.arg;
    }
  }
  const std::string too_long[] = {std::string(252, 'n'), std::string(252, 'n') + ".log"};
  for (const std::string& arg : too_long) {
    for (const bool terminal : {false, true}) {
      scratch_dir dir;
      const run_result r = run_letsel({arg}, on(dir.path, terminal));
      EXPECT_EQ(r.status, 1);
      const std::string words = "\nletsel: '" + arg +
                                "': code 13: bad file name: the name after the directory is empty, or longer than "
                                "the file system allows (.TXT is added when it has no extension)\n";
      EXPECT_EQ(r.err, terminal ? bad_name + words : bad_name);
      EXPECT_TRUE(list_dir(dir.path).empty());
    }
  }
}

// Of several file names the last is used, as always; on a terminal a line after
// the run names the others and how to letter each. Elsewhere not a byte more.
TEST(Terminal, SeveralFileNamesTheUnusedOnesNamed) {
  for (const bool terminal : {false, true}) {
    for (const char* mode : {"--", "--check"}) {
      scratch_dir dir;
      write_file(dir.file("A.TXT"), good_log);
      write_file(dir.file("B C.TXT"), good_log);
      write_file(dir.file("LOG.TXT"), good_log);
      const run_result r = run_letsel({"A.TXT", "B C.TXT", mode, "LOG.TXT"}, on(dir.path, terminal));
      EXPECT_EQ(r.status, 0) << mode << r.err;
      const std::string line =
          "letsel: only the last file name is used, LOG.TXT; not used: A.TXT 'B C.TXT'; to letter each log: "
          "for f in A.TXT 'B C.TXT' LOG.TXT; do letsel \"$f\"; done\n";
      EXPECT_EQ(r.err, terminal ? line : "") << mode;
      EXPECT_EQ(read_file(dir.file("A.TXT")), good_log);
      EXPECT_EQ(read_file(dir.file("B C.TXT")), good_log);
      EXPECT_EQ(read_file(dir.file("LOG.TXT")) != good_log, std::string(mode) == "--") << mode;
    }
  }
}

// What succeeds says nothing more on a terminal, but the usage text: its bytes stay,
// and a line after it on standard error points to the help.
TEST(Terminal, SuccessSaysNothingMoreButTheUsageTextPointsToTheHelp) {
  struct Case { std::vector<std::string> args; std::string err; };
  const std::string pointer = "letsel: the options, in English: letsel --help\n";
  const Case cases[] = {
      {{}, pointer}, {{"-?"}, pointer}, {{"-help"}, pointer},
      {{"--help"}, ""}, {{"--version"}, ""}, {{"--"}, ""}, {{"--check"}, ""},
  };
  scratch_dir first;
  const std::string usage = run_letsel({}, in_dir(first.path)).out;
  ASSERT_EQ(usage, "LETSEL  Ver. 1.0\n\nUSAGE : LETSEL <FILENAME> <OPTIONS>\n\n");
  for (const Case& c : cases) {
    scratch_dir plain, tty;
    write_file(plain.file("LOG.TXT"), good_log);
    write_file(tty.file("LOG.TXT"), good_log);
    const run_result p = run_letsel(c.args, on(plain.path, false));
    const run_result t = run_letsel(c.args, on(tty.path, true));
    EXPECT_EQ(p.status, 0) << joined(c.args) << p.err;
    EXPECT_EQ(t.status, 0) << joined(c.args) << t.err;
    EXPECT_EQ(p.err, "") << joined(c.args);
    EXPECT_EQ(t.err, c.err) << joined(c.args);
    EXPECT_EQ(t.out, p.out) << joined(c.args);
    if (c.err == pointer) {
      EXPECT_EQ(t.out, usage) << joined(c.args);
    }
    EXPECT_EQ(read_file(tty.file("LOG.TXT")), read_file(plain.file("LOG.TXT"))) << joined(c.args);
  }
}

// Text for standard output that cannot get there (a full disk) ends with status 1
// and code 10, never with 0; a command that writes nothing there has nothing lost.
TEST(StandardOutput, TextThatDoesNotGetThereIsAFailure) {
  struct Case { std::vector<std::string> args; std::string log; int status; };
  const Case cases[] = {
      {{}, good_log, 1},
      {{"-?"}, good_log, 1},
      {{"-H"}, good_log, 1},
      {{"--help"}, good_log, 1},
      {{"--version"}, good_log, 1},
      {{"--check"}, good_log, 1},
      {{"--check"}, good_log + "short\r\n", 1},
      {{"--dry-run"}, good_log, 1},
      // Nothing to change: the diff is empty, and nothing was lost.
      {{"--dry-run"}, entry("DU3T", "21", 'T') + entry("RL2A", "21", 'A'), 0},
  };
  for (const Case& c : cases) {
    for (const bool terminal : {false, true}) {
      scratch_dir dir;
      write_file(dir.file("LOG.TXT"), c.log);
      run_options o = on(dir.path, terminal);
      o.stdout_file = "/dev/full";
      const run_result r = run_letsel(c.args, o);
      EXPECT_EQ(r.status, c.status) << joined(c.args) << r.err;
      if (c.status == 0) continue;
      const std::string words =
          "\nletsel: standard output: code 10: what was written did not all reach it: No space left on device\n";
      // The message alone, as the program has always written it where the dry run's
      // diff could not be written, before its summary.
      EXPECT_EQ(r.err, terminal ? disk_io + words : disk_io) << joined(c.args);
      EXPECT_EQ(read_file(dir.file("LOG.TXT")), c.log) << joined(c.args);
      EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"LOG.TXT"}) << joined(c.args);
    }
  }
}

// The directories of a path, made under a scratch directory.
void make_directories(const scratch_dir& dir, const std::string& path) {
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(dir.file(path.substr(0, slash)).c_str(), 0755);
}

// The dry run's headers name the log as GNU diff does, so that patch -p0, in the
// directory the dry run was called from, patches an LF copy of the log into the
// run's result, whatever the name holds.
TEST(DryRunHeaders, PatchFindsTheLogWhateverItsNameHolds) {
  if (std::system("patch --version > /dev/null 2>&1") != 0) FAIL() << "patch is not installed";
  struct Case { std::string path; std::string header; };
  const Case cases[] = {
      {"LOG.TXT", "LOG.TXT"},
      {"logs/A$B-1.TXT", "logs/A$B-1.TXT"},
      {"lo gs/A B.TXT", "\"lo gs/A B.TXT\""},
      {"it's \"q\"/LOG.TXT", "\"it's \\\"q\\\"/LOG.TXT\""},
      {"back\\slash.TXT", "\"back\\\\slash.TXT\""},
      {"tab\there/A\tB.TXT", "\"tab\\there/A\\tB.TXT\""},
      {"line\nfeed/LOG.TXT", "\"line\\nfeed/LOG.TXT\""},
      {"gr\xC3\xBC\xC3\x9F" "e/\xC3\x9C.TXT", "\"gr\\303\\274\\303\\237e/\\303\\234.TXT\""},
  };
  const std::string log = good_log + entry("HG7T", "21") + "m the end\r\n";
  for (const Case& c : cases) {
    scratch_dir preview, real, work;
    for (const scratch_dir* d : {&preview, &real, &work}) make_directories(*d, c.path);
    write_file(preview.file(c.path), log);
    write_file(real.file(c.path), log);
    write_file(work.file(c.path), log);
    const run_result dry = run_letsel({c.path, "--dry-run"}, in_dir(preview.path));
    ASSERT_EQ(dry.status, 0) << c.path << dry.err;
    EXPECT_EQ(dry.out.substr(0, dry.out.find("@@")), "--- " + c.header + "\n+++ " + c.header + "\n") << c.path;
    ASSERT_EQ(run_letsel({c.path}, in_dir(real.path)).status, 0) << c.path;
    write_file(work.file("change.diff"), dry.out);
    const std::string command = "cd '" + work.path + "' && patch -p0 -s --batch < change.diff";
    ASSERT_EQ(std::system(command.c_str()), 0) << c.path << "\n" << dry.out;
    EXPECT_EQ(read_file(work.file(c.path)), read_file(real.file(c.path))) << c.path;
  }
}

}  // namespace
