// The states a run that stopped leaves beside the log, built by hand: the check
// and the run's English line on a terminal say what each file holds and give the
// commands out, and those commands, run in the log's directory, bring the log
// back as read or finish the run, after which a run ends with status 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/directory_snapshot.h"
#include "support/log_lines.h"
#include "support/process.h"

namespace {

using test_support::read_file;
using test_support::run_letsel;
using test_support::run_result;
using test_support::scratch_dir;
using test_support::snapshot;
using test_support::write_file;

const std::string missing = "<missing>";
const std::string temporary = "LETSEL$$.$T$";

std::string qso(std::string_view call, std::string_view band) {
  const std::string field = std::string(4 - band.size(), ' ') + std::string(band) + "  CW";
  return test_support::data_line({.call = std::string(call), .field = field});
}

std::string as_read() {
  std::string log = "m CQ WPX CW\r\n";
  for (const char* call : {"DU3T", "RL2A", "HG7T", "K1ABC", "W1AW", "JA1XYZ"}) log += qso(call, "21") + "\r\n";
  return log;
}

// What a first run makes of the log as read.
std::string new_log() {
  scratch_dir d;
  write_file(d.file("LOG.TXT"), as_read());
  const run_result r = run_letsel({"LOG.TXT"}, test_support::in_dir(d.path));
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(d.file("LOG.TXT"));
}

bool in_shell(const std::string& dir, const std::string& command) {
  return std::system(("cd '" + dir + "' && " + command + " > /dev/null 2>&1").c_str()) == 0;
}

TEST(Leftover, EveryStateIsNamedWithCommandsThatLeadOut) {
  if (test_support::testing_windows_build()) GTEST_SKIP() << "the commands are a POSIX shell's";
  const std::string lettered = new_log();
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
