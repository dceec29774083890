// The preview is the run: one table of the states a run may find a log's
// directory in, each tried three times from the same files, by a run, by a dry
// run and by a check. The dry run ends with the run's status and message, its
// diff applied by patch to the log as it is gives the run's result byte for
// byte, and it touches nothing; the check finds an error exactly where the run
// stops, and warns where the run does what was likely not meant.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/build_kind.h"
#include "support/bytes.h"
#include "support/directory_snapshot.h"
#include "support/log_lines.h"
#include "support/process.h"

namespace {

// The look before reading is the POSIX platform's, the names are a POSIX file
// system's and the commands a POSIX shell's: the Windows build has none of them.
[[maybe_unused]] const bool posix_only =
    test_support::only_for(test_support::build_kind::posix,
                           "Preview.TheDryRunAndTheCheckStopWhereTheFilesRefuseTheRun:"
                           "Preview.PatchWithTheLogsNameAppliesThePreviewWhateverTheName:"
                           "Preview.EveryLeftoverStateIsNamedWithCommandsThatLeadOut");

using test_support::fixture;
using test_support::read_file;
using test_support::run_letsel;
using test_support::run_result;
using test_support::scratch_dir;
using test_support::snapshot;
using test_support::write_file;

const std::string directory = "<a directory>";
const std::string missing = "<missing>";

std::string qso(std::string_view call, std::string_view band, char letter = ' ') {
  const std::string field = std::string(4 - band.size(), ' ') + std::string(band) + "  CW";
  return test_support::data_line({.call = std::string(call), .letter = letter, .field = field});
}

// A small log as read.
std::string as_read() {
  std::string log = "m CQ WPX CW\r\n";
  for (const char* call : {"DU3T", "RL2A", "HG7T", "K1ABC", "W1AW"}) log += qso(call, "21") + "\r\n";
  return log + "m cut short here\r\n" + qso("JA1XYZ", "14") + "\r\n";
}

// The same with letters in the letter column, as an earlier run left them.
std::string lettered() {
  std::string log = "m CQ WPX CW\r\n";
  const std::pair<const char*, char> lines[] = {{"DU3T", 'T'}, {"RL2A", 'A'}, {"HG7T", 'G'}, {"K1ABC", 'C'}, {"W1AW", 'W'}};
  for (const auto& [call, letter] : lines) log += qso(call, "21", letter) + "\r\n";
  return log + "m cut short here\r\n" + qso("JA1XYZ", "14", 'Z') + "\r\n";
}

void make_files(const std::string& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    if (bytes == directory) ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0) << name;
    else write_file(dir + "/" + name, bytes);
  }
}

bool patch_runs() { return std::system("patch --version > /dev/null 2>&1") == 0; }

// The log after patch applied diff to it.
std::string patched(const std::string& log, const std::string& diff) {
  if (diff.empty()) return log;
  scratch_dir work;
  write_file(work.file("log"), log);
  write_file(work.file("diff"), diff);
  const std::string command =
      "patch -s -o " + work.file("patched") + " " + work.file("log") + " < " + work.file("diff") + " > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "<patch failed>";
  return read_file(work.file("patched"));
}

TEST(Preview, TheDryRunAndTheCheckEndAsTheRunDoes) {
  if (!patch_runs()) {
    if (test_support::testing_windows_build()) GTEST_SKIP() << "patch cannot run here";
    FAIL() << "patch is not installed";
  }
  enum class verdict { clean, warnings, errors };
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;  // the log's name first
    int status;                     // the run's
    verdict check;
    int next_status = -1;           // a second run's, where it tells
    std::string dry_says = {};      // in the dry run's summary, where it tells
  };
  std::string every_kind = "m narrow\r\n" + qso("DU3T", "21") + "\n" + qso("HG\rT", "21") + "\r\r\n";
  std::string piece = qso("W1AW", "14");
  piece.resize(255, ' ');
  every_kind += piece + qso("W2AW", "14") + "\r\n" + "m" + std::string(89, '-') + "\r\n";
  every_kind += test_support::data_line({.call = "DL1Q", .field = " 144", .wide = true}) + "\x1a" "after\r\n";
  const std::string new_log = lettered();
  std::string lf_only;
  for (const char c : as_read())
    if (c != '\r') lf_only += c;
  // The wide layout from the first line; the letter of the last line is shown
  // from a walk that starts again well past the switch.
  std::string wide_log = "m" + std::string(89, '-') + "\r\n";
  for (int i = 0; i < 70; ++i)
    wide_log += test_support::data_line({.call = "DU3T", .number = "599", .field = "  21  CW", .wide = true}) + "\r\n";
  wide_log += test_support::data_line({.call = "K1ABC", .number = "599", .field = "  14  CW", .wide = true}) + "\r\n";
  const Case cases[] = {
      // The files of the run's table, as a run finds them.
      {"a first run", {{"LOG.TXT", as_read()}}, {"LOG.TXT"}, 0, verdict::clean},
      {"a later run", {{"LOG.TXT", new_log}, {"$OG.TXT", as_read()}}, {"LOG.TXT"}, 0, verdict::clean},
      {"the temporary name taken on FAT, a crash then", {{"LOG.TXT", as_read()}, {"LETSEL$$.$T$", ""}},
       {"LOG.TXT"}, 1, verdict::errors},
      {"the new log could not take the log's name", {{"LETSEL$$.$T$", as_read()}}, {"LOG.TXT"}, 1, verdict::errors},
      {"the rewrite stopped within a line", {{"LOG.TXT", new_log.substr(0, 40)}, {"LETSEL$$.$T$", as_read()}},
       {"LOG.TXT"}, 1, verdict::errors},
      {"the rewrite stopped at a line end",
       {{"LOG.TXT", new_log.substr(0, new_log.find("RL2A") - 13)}, {"LETSEL$$.$T$", as_read()}}, {"LOG.TXT"}, 1,
       verdict::errors},
      {"the directory sync failed", {{"LOG.TXT", new_log}, {"LETSEL$$.$T$", as_read()}}, {"LOG.TXT"}, 1,
       verdict::errors},
      {"the backup made on FAT, a crash then", {{"LOG.TXT", new_log}, {"LETSEL$$.$T$", as_read()}, {"$OG.TXT", ""}},
       {"LOG.TXT"}, 1, verdict::errors},
      {"no log at all", {}, {"LOG.TXT"}, 1, verdict::errors},
      // What the run refuses, or does only in part.
      {"a log named like a backup", {{"$X.TXT", as_read()}}, {"$X.TXT"}, 1, verdict::errors},
      {"a directory under the backup name", {{"LOG.TXT", as_read()}, {"$OG.TXT", directory}}, {"LOG.TXT"}, 255,
       verdict::warnings},
      {"a line too short", {{"LOG.TXT", as_read() + "short\r\n"}}, {"LOG.TXT"}, 1, verdict::errors},
      {"a frequency that names no band", {{"LOG.TXT", as_read() + qso("OK1ZZ", "145") + "\r\n"}}, {"LOG.TXT"}, 1,
       verdict::errors},
      // What the run does, likely not meant.
      {"the letter into the frequency field", {{"LOG.TXT", as_read()}}, {"LOG.TXT", "-W58"}, 0, verdict::warnings, 1},
      {"the letter into the key", {{"LOG.TXT", as_read()}}, {"LOG.TXT", "-WCL"}, 0, verdict::warnings, 0},
      {"every kind of line", {{"LOG.TXT", every_kind}}, {"LOG.TXT"}, 0, verdict::warnings},
      {"a switch after data lines moves the letters", {{"LOG.TXT", every_kind}}, {"LOG.TXT", "-WM@", "-RC1C2"}, 0,
       verdict::warnings},
      // Every kind of line end and byte, each line's own bytes in the diff.
      {"LF line ends, each gaining its CR", {{"LOG.TXT", lf_only}}, {"LOG.TXT"}, 0, verdict::clean},
      {"lone CRs", {{"LOG.TXT", "m lone\rCR\r\n" + qso("DU\r3T", "21") + "\r\r\n"}}, {"LOG.TXT"}, 0,
       verdict::warnings},
      {"a Ctrl-Z with a tail", {{"LOG.TXT", as_read() + "m cut\x1a" "tail\r\nmore\n"}}, {"LOG.TXT"}, 0,
       verdict::warnings},
      {"a Ctrl-Z alone at the end", {{"LOG.TXT", as_read() + "\x1a"}}, {"LOG.TXT"}, 0, verdict::clean},
      {"a last line without a line feed", {{"LOG.TXT", as_read() + qso("W9XYZ", "14")}}, {"LOG.TXT"}, 0,
       verdict::clean},
      {"NUL bytes", {{"LOG.TXT", "m nul\0here\r\n" + qso("K1\0AB", "14") + "\r\n"}}, {"LOG.TXT"}, 0,
       verdict::clean},
      {"CRs after the last line feed", {{"LOG.TXT", as_read() + "\r\r"}}, {"LOG.TXT"}, 0, verdict::warnings},
      {"the letter into the wide frequency field, far into the log", {{"LOG.TXT", wide_log}}, {"LOG.TXT", "-WM8"}, 0,
       verdict::warnings, 1, "leave 2 lines without a band"},
  };
  for (const Case& c : cases) {
    scratch_dir run_dir, dry_dir, check_dir;
    for (const scratch_dir* d : {&run_dir, &dry_dir, &check_dir}) make_files(d->path, c.files);
    const auto before = snapshot(dry_dir.path);
    test_support::run_options o;
    o.env["LC_ALL"] = "C";
    o.directory = run_dir.path;
    const run_result run = run_letsel(c.args, o);
    std::vector<std::string> dry_args = c.args;
    dry_args.push_back("--dry-run");
    o.directory = dry_dir.path;
    const run_result dry = run_letsel(dry_args, o);
    std::vector<std::string> check_args = c.args;
    check_args.push_back("--check");
    o.directory = check_dir.path;
    const run_result check = run_letsel(check_args, o);

    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(dry.status, run.status) << c.name << ": " << dry.err;
    // The dry run's summary, then the run's own message.
    EXPECT_TRUE(dry.err.ends_with(run.err)) << c.name << ":\n" << dry.err << "\nthe run's:\n" << run.err;
    EXPECT_EQ(snapshot(dry_dir.path), before) << c.name;
    if (!c.dry_says.empty()) {
      EXPECT_NE(dry.err.find(c.dry_says), std::string::npos) << c.name << ":\n" << dry.err;
    }
    const std::string log = c.files.count(c.args[0]) != 0 ? c.files.at(c.args[0]) : missing;
    const std::string result = read_file(run_dir.file(c.args[0]));
    if (log != missing) {
      EXPECT_EQ(patched(log, dry.out), result) << c.name << ":\n" << dry.out;
    } else {
      EXPECT_EQ(dry.out, "") << c.name;
    }
    const bool errors = check.out.find(": error: ") != std::string::npos;
    const bool warnings = check.out.find(": warning: ") != std::string::npos;
    EXPECT_EQ(check.status, c.check == verdict::errors ? 1 : 0) << c.name << ":\n" << check.out;
    EXPECT_EQ(errors, c.check == verdict::errors) << c.name << ":\n" << check.out;
    if (c.check != verdict::errors) {
      EXPECT_EQ(warnings, c.check == verdict::warnings) << c.name << ":\n" << check.out;
    }
    if (c.next_status >= 0) {
      o.directory = run_dir.path;
      EXPECT_EQ(run_letsel(c.args, o).status, c.next_status) << c.name;
    }
  }
}

bool shell(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

// What a look before the reading can tell refuses the run its renames: a
// directory this user may not write, a read-only mount, an immutable log or
// directory. The run stops with code 10 and changes nothing; the dry run ends
// the same way and shows no diff; the check names the file that refuses.
TEST(Preview, TheDryRunAndTheCheckStopWhereTheFilesRefuseTheRun) {
  const bool root = geteuid() == 0;
  struct Case {
    std::string name;
    std::string refuser;  // "" for the directory, else the log
    // Makes the files in dir refuse the run; false where this machine cannot.
    bool (*refuse)(const std::string& dir);
    void (*undo)(const std::string& dir);
    bool as_another_user;  // root may write anywhere: the run is another user's
    std::string tail = "";  // lines after the log's
  };
  const Case cases[] = {
      {"a directory not writable for this user", "",
       [](const std::string& dir) { return chmod(dir.c_str(), 0555) == 0; },
       [](const std::string& dir) { (void)chmod(dir.c_str(), 0755); }, true},
      {"a file system mounted read-only", "",
       [](const std::string& dir) {
         if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
         write_file(dir + "/LOG.TXT", as_read());
         return mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") == 0;
       },
       [](const std::string& dir) { (void)umount(dir.c_str()); }, false},
      {"an immutable log", "LOG.TXT", [](const std::string& dir) { return shell("chattr +i " + dir + "/LOG.TXT"); },
       [](const std::string& dir) { (void)shell("chattr -i " + dir + "/LOG.TXT"); }, false},
      // A log the run stops on refuses it after the reading, a directory before.
      {"an immutable log with a line too short", "LOG.TXT",
       [](const std::string& dir) { return shell("chattr +i " + dir + "/LOG.TXT"); },
       [](const std::string& dir) { (void)shell("chattr -i " + dir + "/LOG.TXT"); }, false, "short\r\n"},
      {"a directory not writable, a line too short in the log", "",
       [](const std::string& dir) { return chmod(dir.c_str(), 0555) == 0; },
       [](const std::string& dir) { (void)chmod(dir.c_str(), 0755); }, true, "short\r\n"},
      {"an append-only directory", "",
       [](const std::string& dir) { return shell("chattr +a " + dir); },
       [](const std::string& dir) { (void)shell("chattr -a " + dir); }, false},
  };
  for (const Case& c : cases) {
    if (c.as_another_user == false && !root) {
      test_support::report_left_out("the dry run and the check where " + c.name + " (needs root)");
      continue;
    }
    if (c.as_another_user && root && !shell("setpriv --version")) {
      test_support::report_left_out("the dry run and the check where " + c.name + " (needs setpriv as root)");
      continue;
    }
    scratch_dir top;
    ASSERT_EQ(chmod(top.path.c_str(), 0755), 0);
    const std::string dir = top.file("d");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    write_file(dir + "/LOG.TXT", as_read() + c.tail);
    if (!c.refuse(dir)) {
      c.undo(dir);
      test_support::report_left_out("the dry run and the check where " + c.name + " (this machine refused it)");
      continue;
    }
    const auto before = snapshot(dir);
    const auto letsel = [&](std::vector<std::string> args) {
      test_support::run_options o;
      o.env["LC_ALL"] = "C";
      o.directory = dir;
      if (!(c.as_another_user && root)) return run_letsel(args, o);
      const char* exe = std::getenv("LETSEL_EXE");
      std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                       exe != nullptr ? exe : "letsel"};
      argv.insert(argv.end(), args.begin(), args.end());
      test_support::started_program p = test_support::start_program(argv, o);
      return test_support::finish(p);
    };
    const run_result run = letsel({"LOG.TXT"});
    const run_result dry = letsel({"LOG.TXT", "--dry-run"});
    const run_result check = letsel({"LOG.TXT", "--check"});
    const auto after = snapshot(dir);
    c.undo(dir);
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    // Code 10, but where the line stops the run first.
    EXPECT_EQ(run.err == "error : DISK I/O", c.tail.empty() || c.refuser.empty()) << c.name << ": " << run.err;
    EXPECT_EQ(dry.status, run.status) << c.name << ": " << dry.err;
    EXPECT_TRUE(dry.err.ends_with(run.err)) << c.name << ":\n" << dry.err << "\nthe run's:\n" << run.err;
    EXPECT_EQ(dry.out, "") << c.name;
    const std::string refuser = c.refuser.empty() ? "./" : c.refuser;
    EXPECT_TRUE(check.out.starts_with(refuser + ": error: ")) << c.name << ":\n" << check.out;
    EXPECT_NE(check.out.find("(code 10)"), std::string::npos) << c.name << ":\n" << check.out;
    EXPECT_EQ(check.status, 1) << c.name << ":\n" << check.out;
    EXPECT_EQ(after, before) << c.name;
  }
}

// The preview applies in the log's directory with the name given to patch, for
// any name: one with "..", an absolute one, a log named by a link (whose diff
// names the file the link names). patch -p0, which takes the name from the
// header, refuses the first two kinds as "potentially dangerous".
TEST(Preview, PatchWithTheLogsNameAppliesThePreviewWhateverTheName) {
  if (!patch_runs()) {
    if (test_support::testing_windows_build()) GTEST_SKIP() << "patch cannot run here";
    FAIL() << "patch is not installed";
  }
  struct Case {
    std::string name;
    std::string given;   // the argument, "@" standing for the directory's absolute path
    std::string file;    // the file lettered, within the directory
    bool p0_refuses;     // patch -p0 refuses the header's name
  };
  const Case cases[] = {
      {"a plain name", "LOG.TXT", "LOG.TXT", false},
      {"a name with ..", "sub/../real/T.TXT", "real/T.TXT", true},
      {"an absolute name", "@/real/T.TXT", "real/T.TXT", true},
      {"a link to a name with ..", "LINK.TXT", "real/T.TXT", true},
  };
  for (const Case& c : cases) {
    scratch_dir dry_dir, run_dir;
    std::string patched_as;
    std::string ran_as;
    for (const scratch_dir* d : {&dry_dir, &run_dir}) {
      ASSERT_EQ(mkdir((d->path + "/sub").c_str(), 0755), 0);
      ASSERT_EQ(mkdir((d->path + "/real").c_str(), 0755), 0);
      write_file(d->file(c.file), as_read() + qso("ZZ9Z", "14"));
      ASSERT_EQ(symlink("sub/../real/T.TXT", d->file("LINK.TXT").c_str()), 0);
    }
    const auto given = [&](const scratch_dir& d) {
      return c.given[0] == '@' ? d.path + c.given.substr(1) : c.given;
    };
    const run_result run = run_letsel({given(run_dir)}, test_support::in_dir(run_dir.path));
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    const run_result dry = run_letsel({given(dry_dir), "--dry-run"}, test_support::in_dir(dry_dir.path));
    ASSERT_EQ(dry.status, 0) << c.name << ": " << dry.err;
    // The header names the file lettered as the diff names it.
    const std::string header = dry.out.substr(4, dry.out.find('\n') - 4);
    write_file(dry_dir.file("preview.diff"), dry.out);
    const std::string in_dir = "cd '" + dry_dir.path + "' && ";
    const bool p0 = std::system((in_dir + "patch -p0 --dry-run --batch < preview.diff > /dev/null 2>&1").c_str()) == 0;
    EXPECT_EQ(p0, !c.p0_refuses) << c.name << ": " << header;
    ASSERT_EQ(std::system((in_dir + "patch -s '" + header + "' < preview.diff").c_str()), 0) << c.name;
    EXPECT_EQ(read_file(dry_dir.file(c.file)), read_file(run_dir.file(c.file))) << c.name;
  }
}

// The check's next-run warnings stand exactly where a second run over the run's
// result writes another letter or a blank, or where it stops, and the dry run
// counts the same lines: each case run twice for real, the results compared
// line by line.
TEST(Preview, TheNextRunWarningsAreTheLinesASecondRunChanges) {
  std::string calls;
  for (const char* call : {"K1X", "K2X", "DU3T", "RL2A", "W1AW", "HG7T", "JA1ABC", "K1ABB"}) {
    calls += qso(call, "14");
    calls += "\r\n";
  }
  const std::string contest = test_support::fixture("logfile/contest.txt");
  struct Case {
    std::string name;
    std::string log;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"after the call", calls, {"-WC@"}},
      {"after the call, one group", calls, {"-WC@", "-A"}},
      {"into the key", calls, {"-WCL"}},
      {"over the key's third character", calls, {"-WC3"}},
      {"into the frequency field", calls, {"-W58"}},
      {"over the band's last digit", as_read(), {"-W60"}},
      {"a contest, into the key", contest, {"-WCL"}},
      {"a contest, one group, into the frequency field", contest, {"-A", "-W58"}},
      {"a contest, as it comes", contest, {}},
  };
  const auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  };
  for (const Case& c : cases) {
    scratch_dir d;
    write_file(d.file("LOG.TXT"), c.log);
    std::vector<std::string> args = c.options;
    args.push_back("LOG.TXT");
    std::vector<std::string> check_args = args;
    check_args.push_back("--check");
    std::vector<std::string> dry_args = args;
    dry_args.push_back("--dry-run");
    run_result check = run_letsel(check_args, test_support::in_dir(d.path));
    run_result dry = run_letsel(dry_args, test_support::in_dir(d.path));
    check.out = test_support::lf_copy(check.out);
    dry.err = test_support::lf_copy(dry.err);
    const run_result run = run_letsel(args, test_support::in_dir(d.path));
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err << check.out;
    const std::string first = read_file(d.file("LOG.TXT"));
    const run_result again = run_letsel(args, test_support::in_dir(d.path));
    const std::string second = read_file(d.file("LOG.TXT"));
    // The check's count: the warnings of the next run shown, and those counted.
    uint64_t warned = 0;
    for (const std::string& line : lines_of(check.out)) {
      if (line.find(": warning: ") == std::string::npos) continue;
      if (line.find("the next run") != std::string::npos) ++warned;
      for (const char* kind : {" more letter columns in the frequency field not shown",
                               " more letter columns in the key not shown",
                               " more lines a second run letters otherwise not shown"})
        if (line.ends_with(kind)) warned += std::stoull(line.substr(line.find("warning: ") + 9));
    }
    uint64_t changed = 0;
    if (again.status == 0) {
      const auto a = lines_of(first), b = lines_of(second);
      ASSERT_EQ(a.size(), b.size()) << c.name;
      for (size_t i = 0; i < a.size(); ++i) changed += a[i] != b[i];
      const std::string said = changed == 0 ? std::string("next run:")
                                            : "writes another letter or a blank in " + std::to_string(changed) +
                                                  (changed == 1 ? " line" : " lines");
      EXPECT_EQ(dry.err.find(said) != std::string::npos, changed != 0) << c.name << ":\n" << dry.err;
    } else {
      EXPECT_EQ(again.status, 1) << c.name;
      EXPECT_EQ(second, first) << c.name;
      changed = warned;
      EXPECT_NE(dry.err.find("leave " + std::to_string(warned)), std::string::npos) << c.name << ":\n" << dry.err;
      EXPECT_NE(warned, 0u) << c.name;
    }
    EXPECT_EQ(warned, changed) << c.name << ":\n" << check.out;
  }
}

// The blanks explained: the dry run names each group's first ten blanks with
// their line, their key and why, and counts the rest; the check warns once for
// a group with more entries than letters, and once where most keys hold no letter.
TEST(Preview, TheBlanksAreExplained) {
  std::string log = "m blanks\r\n";
  for (const char* call : {"DU3T", "HG7T", "RL7T", "K1234"}) {
    log += qso(call, "21");
    log += "\r\n";
  }
  for (int i = 0; i < 30; ++i) {
    log += qso(std::string(1, 'K') + std::to_string(i % 10) + "ZZ", "14");
    log += "\r\n";
  }
  scratch_dir d;
  write_file(d.file("LOG.TXT"), log);
  run_result dry = run_letsel({"LOG.TXT", "--dry-run"}, test_support::in_dir(d.path));
  ASSERT_EQ(dry.status, 0) << dry.err;
  dry.err = test_support::lf_copy(dry.err);
  std::string fourteen = "14 MHz: 30 entries, 1 lettered, 29 blanks, 25 letters left free: "
                         "A B C D E F G H I J K L M N O P Q R S T U V W X Y\n";
  for (int line = 7; line < 17; ++line)
    fourteen += "  line " + std::to_string(line) + ", key \"ZZ\": its one letter, Z, went to another entry\n";
  fourteen += "  and 19 more\n";
  EXPECT_NE(dry.err.find(fourteen), std::string::npos) << dry.err;
  EXPECT_NE(dry.err.find("21 MHz: 4 entries, 1 lettered, 3 blanks, 25 letters left free: "
                         "A B C D E F G H I J K L M N O P Q R S U V W X Y Z\n"
                         "  line 3, key \"7T\": its one letter, T, went to another entry\n"
                         "  line 4, key \"7T\": its one letter, T, went to another entry\n"
                         "  line 5, key \"34\": no letter in its key\n"),
            std::string::npos)
      << dry.err;
  run_result check = run_letsel({"LOG.TXT", "--check"}, test_support::in_dir(d.path));
  check.out = test_support::lf_copy(check.out);
  EXPECT_NE(check.out.find("LOG.TXT: warning: 14 MHz has 30 entries for 26 letters: at least 4 of them get a blank\n"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(check.out.find("21 MHz has"), std::string::npos) << check.out;
  // Every band over the letters is named, however many there are.
  std::string bands;
  for (const char* band : {"1.9", "3.5", "7", "14", "21", "28", "50"})
    for (int i = 0; i < 27; ++i) {
      bands += qso(std::string(1, 'K') + std::to_string(i) + "ZZ", band);
      bands += "\r\n";
    }
  write_file(d.file("BANDS.TXT"), bands);
  const std::string all = test_support::lf_copy(run_letsel({"BANDS.TXT", "--check"}, test_support::in_dir(d.path)).out);
  for (const char* band : {"1.9", "3.5", "7", "14", "21", "28", "50"})
    EXPECT_NE(all.find(std::string("BANDS.TXT: warning: ") + band + " MHz has 27 entries for 26 letters: at least 1 "
                       "of them get a blank\n"),
              std::string::npos)
        << band << ":\n" << all;
  EXPECT_EQ(all.find("more groups"), std::string::npos) << all;
  EXPECT_EQ(check.out.find("probably wrong"), std::string::npos) << check.out;
  // Key columns on the serial numbers hold no letter anywhere.
  run_result numbers = run_letsel({"LOG.TXT", "-RN1", "--check"}, test_support::in_dir(d.path));
  numbers.out = test_support::lf_copy(numbers.out);
  EXPECT_NE(numbers.out.find("LOG.TXT: warning: 34 of 34 entries hold no letter in their key: the key's columns are "
                             "probably wrong (-R names them)\n"),
            std::string::npos)
      << numbers.out;
  // With -R alone every entry gets a blank, which one line says.
  run_result none = run_letsel({"LOG.TXT", "-R", "--dry-run"}, test_support::in_dir(d.path));
  none.err = test_support::lf_copy(none.err);
  EXPECT_NE(none.err.find("\n  every entry: -R names no key\n"), std::string::npos) << none.err;
  EXPECT_EQ(none.err.find("  line "), std::string::npos) << none.err;
}

// The dry run's diff is the unified diff of the log and the run's new log, hunk
// for hunk, as GNU diff -u writes it: three lines of context on each side and
// not one more, so that a last change far from the end stops three lines after
// it, one near the end stops at the log's last line, and changes far apart make
// hunks of their own.
TEST(Preview, TheDryRunsDiffIsThatOfDiff) {
  if (std::system("command -v diff >/dev/null 2>&1") != 0) GTEST_SKIP() << "no diff";
  std::string blanks;  // digits in the key: no letter, no change
  for (int i = 0; i < 100; ++i) blanks += qso("JA" + std::to_string(1000 + i), "14") + "\r\n";
  const std::string one = qso("JA1ABC", "14") + "\r\n";
  const std::string other = qso("JA2XYZ", "14") + "\r\n";
  struct Case {
    const char* name;
    std::string log;
  };
  const Case cases[] = {
      {"the only change far from the end", one + blanks},
      {"the only change at the end", blanks + one},
      {"the only change two lines before the end", blanks + one + blanks.substr(0, 2 * one.size())},
      {"changes far apart", one + blanks + other + blanks},
      {"changes six lines apart", one + blanks.substr(0, 5 * one.size()) + other + blanks},
      {"changes seven lines apart", one + blanks.substr(0, 6 * one.size()) + other + blanks},
  };
  const auto from_first_hunk = [](const std::string& text) {
    const size_t at = text.find("@@");
    return at == std::string::npos ? text : text.substr(at);
  };
  for (const Case& c : cases) {
    scratch_dir dir;
    write_file(dir.file("LOG.TXT"), c.log);
    write_file(dir.file("AS-READ.TXT"), c.log);
    const run_result dry = run_letsel({"LOG.TXT", "--dry-run"}, test_support::in_dir(dir.path));
    EXPECT_EQ(dry.status, 0) << c.name << " " << dry.err;
    ASSERT_EQ(run_letsel({"LOG.TXT"}, test_support::in_dir(dir.path)).status, 0) << c.name;
    const std::string diff_file = dir.file("diff");
    (void)!std::system(("cd '" + dir.path + "' && diff -u AS-READ.TXT LOG.TXT >'" + diff_file + "'").c_str());
    EXPECT_EQ(from_first_hunk(dry.out), from_first_hunk(read_file(diff_file))) << c.name;
  }
}

const std::string temporary = "LETSEL$$.$T$";

// What a first run makes of a log.
std::string run_result_of(const std::string& log) {
  scratch_dir d;
  write_file(d.file("LOG.TXT"), log);
  const run_result r = run_letsel({"LOG.TXT"}, test_support::in_dir(d.path));
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(d.file("LOG.TXT"));
}

bool in_shell(const std::string& dir, const std::string& command) {
  return std::system(("cd '" + dir + "' && " + command + " > /dev/null 2>&1").c_str()) == 0;
}

// The states a run that stopped leaves beside the log, built by hand: the check
// and the run's English line on a terminal say what each file holds and give the
// commands out, and those commands, run in the log's directory, bring the log
// back as read or finish the run, after which a run ends with status 0.
TEST(Preview, EveryLeftoverStateIsNamedWithCommandsThatLeadOut) {
  const std::string lettered = run_result_of(as_read());
  const std::string start_at_line_end = lettered.substr(0, lettered.find("RL2A") - 13);
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // the log, the temporary file, the backup
    std::string holds;                         // the words that name the state
    std::vector<std::string> commands;         // the way out the words give, in order
    std::map<std::string, std::string> after;  // the files after the commands
  };
  const Case cases[] = {
      {"the log's name free", {{temporary, as_read()}},
       "holds the log as a run read it, and nothing stands under LOG.TXT",
       {"mv -n 'LETSEL$$.$T$' 'LOG.TXT'"}, {{"LOG.TXT", as_read()}, {temporary, missing}}},
      {"the whole new log, a first run", {{"LOG.TXT", lettered}, {temporary, as_read()}},
       "LOG.TXT holds the whole new log a run makes from it",
       {"mv -n 'LETSEL$$.$T$' '$OG.TXT'"}, {{"LOG.TXT", lettered}, {"$OG.TXT", as_read()}, {temporary, missing}}},
      {"the whole new log, a backup there", {{"LOG.TXT", lettered}, {temporary, as_read()}, {"$OG.TXT", "old"}},
       "the backup '$OG.TXT' is kept, so the copy goes",
       {"rm -- 'LETSEL$$.$T$'"}, {{"LOG.TXT", lettered}, {"$OG.TXT", "old"}, {temporary, missing}}},
      {"the whole new log, an empty backup", {{"LOG.TXT", lettered}, {temporary, as_read()}, {"$OG.TXT", ""}},
       "the backup '$OG.TXT' is empty",
       {"rm -- '$OG.TXT'", "mv -n 'LETSEL$$.$T$' '$OG.TXT'"},
       {{"LOG.TXT", lettered}, {"$OG.TXT", as_read()}, {temporary, missing}}},
      {"the start of the new log, cut at a line end", {{"LOG.TXT", start_at_line_end}, {temporary, as_read()}},
       "LOG.TXT holds the start of the new log a run makes from it",
       {"rm -- 'LOG.TXT'", "mv -n 'LETSEL$$.$T$' 'LOG.TXT'"}, {{"LOG.TXT", as_read()}, {temporary, missing}}},
      {"the start of the new log, cut within a line", {{"LOG.TXT", lettered.substr(0, 40)}, {temporary, as_read()}},
       "LOG.TXT holds the start of the new log a run makes from it",
       {"rm -- 'LOG.TXT'", "mv -n 'LETSEL$$.$T$' 'LOG.TXT'"}, {{"LOG.TXT", as_read()}, {temporary, missing}}},
      {"a second copy of the log as read", {{"LOG.TXT", as_read()}, {temporary, as_read()}},
       "LOG.TXT holds the same bytes", {"rm -- 'LETSEL$$.$T$'"}, {{"LOG.TXT", as_read()}, {temporary, missing}}},
      {"another program's file under the log's name", {{"LOG.TXT", lettered + "m added\r\n"}, {temporary, as_read()}},
       "LOG.TXT holds neither it nor the new log",
       {"mv -n 'LOG.TXT' 'LOG-SAVED.TXT'", "mv -n 'LETSEL$$.$T$' 'LOG.TXT'"},
       {{"LOG.TXT", as_read()}, {"LOG-SAVED.TXT", lettered + "m added\r\n"}, {temporary, missing}}},
      {"an empty temporary file", {{"LOG.TXT", as_read()}, {temporary, ""}}, "is empty, left as a run took the name",
       {"rm -- 'LETSEL$$.$T$'"}, {{"LOG.TXT", as_read()}, {temporary, missing}}},
  };
  for (const Case& c : cases) {
    scratch_dir d;
    for (const auto& [name, bytes] : c.files) write_file(d.file(name), bytes);
    const auto before = snapshot(d.path);
    const run_result check = run_letsel({"LOG.TXT", "--check"}, test_support::in_dir(d.path));
    test_support::run_options terminal = test_support::in_dir(d.path);
    terminal.stderr_terminal = true;
    const run_result run = run_letsel({"LOG.TXT"}, terminal);
    EXPECT_EQ(snapshot(d.path), before) << c.name;
    EXPECT_EQ(check.status, 1) << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
    const size_t note = check.out.find("LOG.TXT: note: ");
    ASSERT_NE(note, std::string::npos) << c.name << ":\n" << check.out;
    const std::string words = check.out.substr(note + 15, check.out.find('\n', note) - note - 15);
    EXPECT_NE(words.find(c.holds), std::string::npos) << c.name << ":\n" << words;
    // A run that meets the temporary name says the same; one that stops on a
    // line of a partial new log first points to the check.
    const bool stops_on_line = c.name.ends_with("within a line");
    EXPECT_NE(run.err.find(stops_on_line ? std::string("letsel --check LOG.TXT says what each holds") : words),
              std::string::npos)
        << c.name << ":\n[" << run.err << "]" << run.status;
    size_t at = 0;
    for (const std::string& command : c.commands) {
      const size_t found = words.find(command, at);
      ASSERT_NE(found, std::string::npos) << c.name << ": " << command << " in\n" << words;
      at = found + command.size();
      EXPECT_TRUE(in_shell(d.path, command)) << c.name << ": " << command;
    }
    for (const auto& [name, bytes] : c.after) EXPECT_EQ(read_file(d.file(name)), bytes) << c.name << ": " << name;
    const run_result next = run_letsel({"LOG.TXT"}, test_support::in_dir(d.path));
    EXPECT_EQ(next.status, 0) << c.name << ": " << next.err;
    EXPECT_EQ(read_file(d.file("LOG.TXT")), lettered) << c.name;
  }
}

}  // namespace
