// End-to-end cases that matter most for the Windows program (tests/windows runs
// them under wine) and that hold for every build: the backup over two runs, the
// temporary file as a lock, the program's own text mode on the log, a read-only
// log, the Japanese messages' bytes when no console asks for UTF-8, and paths
// with backslashes and drive letters (Windows only).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/build_kind.h"
#include "support/log_lines.h"
#include "support/process.h"

namespace {

// Backslashes and drive letters are a Windows build's separators only.
[[maybe_unused]] const bool windows_only = test_support::only_for(test_support::build_kind::windows, "WindowsPaths.*");

using test_support::file_exists;
using test_support::in_dir;
using test_support::list_dir;
using test_support::read_file;
using test_support::run_letsel;
using test_support::scratch_dir;
using test_support::write_file;

// A data line of the narrow layout: the callsign at position 13, the letter's
// column 56 holding letter, the band at the frequency column 57.
std::string data_line(const std::string& call, const std::string& band, char letter = ' ') {
  return test_support::data_line(
      {.call = call, .report = "599 001", .number = "  625", .letter = letter, .field = "  " + band + "  CW"});
}

// Three entries of 21 MHz that compete for B and C, and one of 14 MHz.
std::vector<std::string> log_lines() {
  return {"m CQ WPX CW  mode CW", data_line("JA1ABC", "21"), data_line("JA1XBC", "21"),
          data_line("K1XY", "21"), data_line("W1AW", "14")};
}

// The same log with the letters the default settings give.
std::vector<std::string> lettered_lines() {
  return {"m CQ WPX CW  mode CW", data_line("JA1ABC", "21", 'B'),
          data_line("JA1XBC", "21", 'C'), data_line("K1XY", "21", 'X'),
          data_line("W1AW", "14", 'A')};
}

std::string joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const auto& l : lines) out += l + end;
  return out;
}

TEST(WindowsRun, FirstRunKeepsTheLogAsBackupLaterRunsKeepThatBackup) {
  scratch_dir dir;
  const std::string before = joined(log_lines(), "\r\n");
  const std::string after = joined(lettered_lines(), "\r\n");
  write_file(dir.file("LOG.TXT"), before);

  const auto first = run_letsel({"LOG.TXT"}, in_dir(dir.path));
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(read_file(dir.file("LOG.TXT")), after);
  EXPECT_EQ(read_file(dir.file("$OG.TXT")), before);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"$OG.TXT", "LOG.TXT"}));

  // The second run letters the log again, finds the backup name taken, keeps the
  // backup of the first run and discards its own pre-run copy.
  const auto second = run_letsel({"--"}, in_dir(dir.path));
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(read_file(dir.file("LOG.TXT")), after);
  EXPECT_EQ(read_file(dir.file("$OG.TXT")), before);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"$OG.TXT", "LOG.TXT"}));
}

TEST(WindowsRun, TemporaryFileLeftBehindStopsTheRun) {
  scratch_dir dir;
  const std::string log = joined(log_lines(), "\r\n");
  write_file(dir.file("LOG.TXT"), log);
  write_file(dir.file("LETSEL$$.$T$"), "left by an earlier run\r\n");

  const auto r = run_letsel({"LOG.TXT"}, in_dir(dir.path));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error : DISK I/O");
  EXPECT_EQ(read_file(dir.file("LOG.TXT")), log);
  EXPECT_EQ(read_file(dir.file("LETSEL$$.$T$")), "left by an earlier run\r\n");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"LETSEL$$.$T$", "LOG.TXT"}));
}

TEST(WindowsRun, LogLineEndsAreTheProgramsOwnTextMode) {
  const std::string crlf = joined(lettered_lines(), "\r\n");
  const std::vector<std::string> in = log_lines();
  struct Case {
    const char* name;
    std::string log;
    std::string want;
  };
  const Case cases[] = {
      {"LF only", joined(in, "\n"), crlf},
      {"CR LF", joined(in, "\r\n"), crlf},
      {"CR CR LF", joined(in, "\r\r\n"), crlf},
      {"Ctrl-Z ends the log", joined(in, "\r\n") + "\x1A" + data_line("JA1ZZZ", "145") + "\r\n",
       crlf},
      {"CR inside a line", joined({in[0], in[1].substr(0, 20) + "\r" + in[1].substr(20), in[2],
                                   in[3], in[4]},
                                  "\n"),
       crlf},
      {"last line without its line end", joined(in, "\r\n").substr(0, joined(in, "\r\n").size() - 2),
       crlf.substr(0, crlf.size() - 2)},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir.file("LOG.TXT"), c.log);
    const auto r = run_letsel({"LOG.TXT"}, in_dir(dir.path));
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(read_file(dir.file("LOG.TXT")), c.want) << c.name;
    EXPECT_EQ(read_file(dir.file("$OG.TXT")), c.log) << c.name;
  }
}

TEST(WindowsRun, ReadOnlyLogIsLetteredOnEveryRunAndStaysReadOnly) {
  scratch_dir dir;
  const std::string before = joined(log_lines(), "\r\n");
  write_file(dir.file("LOG.TXT"), before);
  std::filesystem::permissions(dir.file("LOG.TXT"), std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::others_read);
  for (int run = 1; run <= 3; ++run) {
    const auto r = run_letsel({"LOG.TXT"}, in_dir(dir.path));
    EXPECT_EQ(r.status, 0) << "run " << run;
    EXPECT_EQ(r.err, "") << "run " << run;
    EXPECT_EQ(read_file(dir.file("LOG.TXT")), joined(lettered_lines(), "\r\n")) << "run " << run;
    EXPECT_EQ(read_file(dir.file("$OG.TXT")), before) << "run " << run;
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"$OG.TXT", "LOG.TXT"}))
        << "run " << run;
    struct stat st;
    ASSERT_EQ(stat(dir.file("LOG.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << "run " << run;
  }
}

TEST(WindowsMessages, JapaneseMessagesAreShiftJisWithoutAUtf8Console) {
  const std::string short_line = "05-25 0627   JA1ABC\r\n";
  const std::string bad_band = data_line("JA1ABC", "145") + "\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string log;  // written to LOG.TXT when not empty
    std::string want;
  };
  const Case cases[] = {
      {"11 missing log", {"NOLOG"}, "",
       "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1"},
      {"13 long name", {std::string(300, 'N')}, "", "\x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC"},
      {"14 bad option", {"-X"}, "", "\x88\xF8\x90\x94"},
      {"21 short data line", {"LOG.TXT"}, short_line,
       "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCC\x8C\x60\x8E\xAE\x82\xAA\x88\xE1\x82\xA2\x82"
       "\xDC\x82\xB7"},
      {"22 no band", {"LOG.TXT"}, bad_band,
       "\x8E\xFC\x94\x67\x90\x94\x82\xAA\x8A\xD4\x88\xE1\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82"
       "\xB7"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    if (!c.log.empty()) write_file(dir.file("LOG.TXT"), c.log);
    auto options = in_dir(dir.path);
    options.env["LC_ALL"] = "C";  // no UTF-8 locale for the Linux build
    const auto r = run_letsel(c.args, options);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "error : " + c.want) << c.name;
    if (!c.log.empty()) {
      EXPECT_EQ(read_file(dir.file("LOG.TXT")), c.log) << c.name;
    }
  }
}

// The Windows path of a directory under wine, which maps the Unix root to drive Z:.
std::string wine_path(const std::string& unix_path) {
  std::string out = "Z:" + unix_path;
  for (char& ch : out)
    if (ch == '/') ch = '\\';
  return out;
}

TEST(WindowsPaths, BackslashAndDriveLetterSeparateTheDirectory) {
  struct Case {
    const char* name;
    std::string run_in;  // under the scratch directory
    std::string arg;     // "@" stands for the scratch directory's Windows path
    std::string log;     // the log, and where its backup goes, under the scratch directory
    std::string backup;
  };
  const Case cases[] = {
      {"relative directory", "", "sub\\LOG", "sub/LOG.TXT", "sub/$OG.TXT"},
      {"two levels", "", "sub\\deep\\A", "sub/deep/A.TXT", "sub/deep/$.TXT"},
      {"parent directory", "sub", "..\\X.LOG", "X.LOG", "$.LOG"},
      {"drive and directory", "sub", "@\\sub\\deep\\C.TXT", "sub/deep/C.TXT", "sub/deep/$.TXT"},
      {"mixed separators", "", "sub/deep\\LOG", "sub/deep/LOG.TXT", "sub/deep/$OG.TXT"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    std::filesystem::create_directories(dir.file("sub/deep"));
    const std::string before = joined(log_lines(), "\r\n");
    write_file(dir.file(c.log), before);
    std::string arg = c.arg;
    if (arg[0] == '@') arg = wine_path(dir.path) + arg.substr(1);
    const auto r = run_letsel({arg}, in_dir(c.run_in.empty() ? dir.path : dir.file(c.run_in)));
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(read_file(dir.file(c.log)), joined(lettered_lines(), "\r\n")) << c.name;
    EXPECT_EQ(read_file(dir.file(c.backup)), before) << c.name;
    EXPECT_FALSE(file_exists(dir.file(c.log.substr(0, c.log.rfind('/') + 1) + "LETSEL$$.$T$")))
        << c.name;
  }
}

}  // namespace
