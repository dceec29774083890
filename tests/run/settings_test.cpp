#include "base/settings.h"
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/captured_output.h"
#include "support/ends_with.h"
#include "support/locale_test.h"

namespace {

using test_support::ended_with;

// The messages are the Shift_JIS ones: the tests run under the C locale.
struct SettingsTest : test_support::locale_test {
  void SetUp() override {
    locale_test::SetUp();
    use("C");
    reset_settings();
  }
  void TearDown() override {
    reset_settings();
    locale_test::TearDown();
  }
};

// What handling the arguments in order came to: "returned", "usage" (the usage
// text and status 0), "code 13" or "code 14" (the exact message and status 1), or
// the raw outcome otherwise.
std::string describe(const test_support::captured& r) {
  if (r.status == -1 && r.out.empty() && r.err.empty()) return "returned";
  if (r.status == 0 && r.out == "LETSEL  Ver. 1.0\n\nUSAGE : LETSEL <FILENAME> <OPTIONS>\n\n" &&
      r.err.empty())
    return "usage";
  if (r.status == 1 && r.out.empty() && r.err == "error : \x83\x74\x83\x40\x83\x43\x83\x8B\x96\xBC")
    return "code 13";
  if (r.status == 1 && r.out.empty() && r.err == "error : \x88\xF8\x90\x94") return "code 14";
  return "status " + std::to_string(r.status) + " out \"" + r.out + "\" err \"" + r.err + "\"";
}

std::string outcome(const std::vector<std::string>& args) {
  return describe(test_support::capture_output([&] {
    for (const std::string& a : args) parse_argument(a);
  }));
}

std::string file_outcome(const std::string& arg) {
  return describe(test_support::capture_output([&] { parse_file_argument(arg); }));
}

// The status the arguments, handled in order, ended the process with, or -1 when
// they all returned.
int parse_all(const std::vector<std::string>& args) {
  return ended_with([&] {
    for (const std::string& a : args) parse_argument(a);
  });
}

void expect_defaults(const std::string& what) {
  EXPECT_EQ(settings.write_spec, 56) << what;
  EXPECT_EQ(settings.key_length, 2) << what;
  EXPECT_EQ(settings.key_specs[0], 0x220D) << what;
  EXPECT_EQ(settings.key_specs[1], 0x210D) << what;
  EXPECT_FALSE(settings.all_bands) << what;
  EXPECT_EQ(settings.directory, "") << what;
  EXPECT_EQ(settings.file_name, "LOG.TXT") << what;
}

TEST_F(SettingsTest, DefaultsAndTheirReset) {
  expect_defaults("after reset_settings");
  ASSERT_EQ(parse_all({"-A", "-R1L", "-W11", "C:\\LOGS\\X.LOG"}), -1);
  reset_settings();
  expect_defaults("after a reset of changed settings");
}

TEST_F(SettingsTest, OptionsThatChangeNothingElse) {
  // Each leaves every setting at its default but the one named.
  struct Case { std::vector<std::string> args; bool all_bands; };
  const Case cases[] = {
      {{"--"}, false},
      {{"-A"}, true}, {{"-a"}, true}, {{"-Ax"}, true}, {{"--", "-a"}, true},
  };
  for (const Case& c : cases) {
    reset_settings();
    const std::string what = c.args.back();
    ASSERT_EQ(parse_all(c.args), -1) << what;
    EXPECT_EQ(settings.all_bands, c.all_bands) << what;
    settings.all_bands = false;
    expect_defaults(what);
  }
}

TEST_F(SettingsTest, KeyAndWriteSpecifiers) {
  struct Case { std::vector<std::string> args; std::vector<column_spec> keys; column_spec write; };
  const Case cases[] = {
      {{"-RCL"}, {0x210D}, 56},
      {{"-rcl"}, {0x210D}, 56},
      {{"-R"}, {}, 56},
      {{"-r"}, {}, 56},
      {{"-R57C1"}, {56, 13}, 56},
      {{"-RC\"CLN1M1ml0@"}, {0x220D, 0x210D, 0x4100, 0x1100, 0x3100, 0x2000}, 56},
      {{"-W57"}, {0x220D, 0x210D}, 56},
      {{"-W571"}, {0x220D, 0x210D}, 56},
      {{"-W11"}, {0x220D, 0x210D}, 10},
      {{"-wcl"}, {0x220D, 0x210D}, 0x210D},
      {{"-WM@x"}, {0x220D, 0x210D}, 0x3000},
      // A later -R or -W replaces an earlier one.
      {{"-RC\"CLN1", "-R1L"}, {0x210A}, 56},
      {{"-R1L", "-R"}, {}, 56},
      {{"-W11", "-W57"}, {0x220D, 0x210D}, 56},
      {{"-W11", "-RN1", "-w9@", "-RCL"}, {0x210D}, 0x205A},
  };
  for (const Case& c : cases) {
    reset_settings();
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    ASSERT_EQ(parse_all(c.args), -1) << what;
    ASSERT_EQ(settings.key_length, c.keys.size()) << what;
    for (size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(settings.key_specs[i], c.keys[i]) << what << i;
    EXPECT_EQ(settings.write_spec, c.write) << what;
  }
}

TEST_F(SettingsTest, OutcomeOfEveryOption) {
  struct Case { std::string arg; std::string_view want; };
  const Case cases[] = {
      {"-?", "usage"}, {"-H", "usage"}, {"-h", "usage"}, {"-hx", "usage"}, {"-??", "usage"},
      {"-A", "returned"}, {"--", "returned"},
      // A lone "-": its second character is the end of the text.
      {"-", "code 14"},
      {"-X", "code 14"}, {"-x", "code 14"}, {"-B", "code 14"}, {"- ", "code 14"},
      {"-/", "code 14"}, {"-\x80", "code 14"}, {"-\xE1", "code 14"},
      // Specifiers cut short or malformed.
      {"-RC", "code 14"}, {"-RCLC", "code 14"}, {"-RZ1", "code 14"}, {"-R00", "code 14"},
      {"-RCA", "code 14"}, {"-W", "code 14"}, {"-W5", "code 14"}, {"-W00", "code 14"},
      {"-w5Z", "code 14"}, {"-W\xC3\xA9", "code 14"},
      // Six specifiers are accepted, a seventh is not.
      {"-RCLCLCLCLCLCL", "returned"}, {"-RCLCLCLCLCLCLCL", "code 14"},
      {"-RCLCLCLCLCLCLC", "code 14"}, {"-RCLCLCLCLCLCLCLCL", "code 14"},
      // Anything not starting with "-" is a file name, the empty argument too.
      {"", "code 13"}, {"X", "returned"}, {"ABCDEFGH", "returned"}, {std::string(300, 'N'), "code 13"},
  };
  for (const Case& c : cases) {
    reset_settings();
    EXPECT_EQ(outcome({c.arg}), c.want) << "\"" << c.arg << "\"";
  }
}

TEST_F(SettingsTest, UsageEndsTheArgumentsAtOnce) {
  EXPECT_EQ(outcome({"-?", "-X"}), "usage");
  EXPECT_EQ(outcome({"-X", "-?"}), "code 14");
  EXPECT_EQ(outcome({"-A", "-H", std::string(300, 'N')}), "usage");
  EXPECT_EQ(outcome({std::string(300, 'N'), "-H"}), "code 13");
  // "--" with more characters is a long option; these are none the program knows.
  EXPECT_EQ(outcome({"--X.LOG", "-?"}), "code 14");
  EXPECT_EQ(outcome({"---A", "-?"}), "code 14");
}

TEST_F(SettingsTest, SplitsTheFileName) {
  struct Case { std::string arg; std::string directory; std::string file_name; };
  const Case cases[] = {
      {"C:\\LOGS\\CONTEST", "C:\\LOGS\\", "CONTEST.TXT"},
      {"A:LOG", "A:", "LOG.TXT"},
      {"..\\X.LOG", "..\\", "X.LOG"},
      {"logs/contest", "logs/", "contest.TXT"},
      {"/var/x/a.b", "/var/x/", "a.b"},
      {"data", "", "data.TXT"},
      {"A", "", "A.TXT"},
      // A dot as the argument's last character is no extension.
      {"FILE.", "", "FILE..TXT"},
      {"ABCDEF.", "", "ABCDEF..TXT"},
      {"A.B.", "", "A.B."},
      // A dot in the directory part is no extension of the name.
      {"D.X\\NAME", "D.X\\", "NAME.TXT"},
      {"d.x/name", "d.x/", "name.TXT"},
      {".\\.LOG", ".\\", ".LOG"},
      // Names as long as the file system allows: NAME_MAX (255) bytes with the
      // extension pass, the DOS names of eight and three among them.
      {"ABCDEFG", "", "ABCDEFG.TXT"},
      {"CONTEST1.TXT", "", "CONTEST1.TXT"},
      {"C:\\DIR\\ABCDEFGH", "C:\\DIR\\", "ABCDEFGH.TXT"},
      {"logs/cqwpx-2024-cw.log", "logs/", "cqwpx-2024-cw.log"},
      {"contest.log.txt", "", "contest.log.txt"},
      {std::string(251, 'N'), "", std::string(251, 'N') + ".TXT"},
      {std::string(250, 'N') + ".LOG", "", std::string(250, 'N') + ".LOG"},
      // Bytes from 0x80 up are ordinary bytes.
      {"\x83\x74\x83\x40.LOG", "", "\x83\x74\x83\x40.LOG"},
      {"\xE3\x83\x95/\xFF", "\xE3\x83\x95/", "\xFF.TXT"},
      {"\x95\\A", "\x95\\", "A.TXT"},
  };
  for (const Case& c : cases) {
    reset_settings();
    ASSERT_EQ(file_outcome(c.arg), "returned") << c.arg;
    EXPECT_EQ(settings.directory, c.directory) << c.arg;
    EXPECT_EQ(settings.file_name, c.file_name) << c.arg;
    // An argument that is not an option goes the same way.
    reset_settings();
    ASSERT_EQ(parse_all({c.arg}), -1) << c.arg;
    EXPECT_EQ(settings.directory, c.directory) << c.arg;
    EXPECT_EQ(settings.file_name, c.file_name) << c.arg;
  }
}

TEST_F(SettingsTest, RejectsEmptyAndTooLongNames) {
  const std::string cases[] = {
      "", "A:", "DIR\\", "logs/", "C:\\LOGS\\", "/", ":",
      // One byte more than the file system holds, with the .TXT that is added.
      std::string(252, 'N'), std::string(252, 'N') + ".LOG", "x/" + std::string(256, 'N'),
      std::string(5000, 'N'), std::string(254, 'N') + ".",
  };
  for (const std::string& arg : cases) {
    reset_settings();
    EXPECT_EQ(file_outcome(arg), "code 13") << "\"" << arg << "\"";
    EXPECT_EQ(outcome({arg}), "code 13") << "\"" << arg << "\"";
  }
}

TEST_F(SettingsTest, LongDirectoryPart) {
  const std::string directory = std::string(5000, 'd') + "/";
  ASSERT_EQ(parse_all({directory + "LOG"}), -1);
  EXPECT_EQ(settings.directory, directory);
  EXPECT_EQ(settings.file_name, "LOG.TXT");
  const std::string dos = "C:" + std::string(5000, '\\');
  ASSERT_EQ(parse_all({dos + "X.LOG"}), -1);
  EXPECT_EQ(settings.directory, dos);
  EXPECT_EQ(settings.file_name, "X.LOG");
}

TEST_F(SettingsTest, TheLastFileNameWins) {
  ASSERT_EQ(parse_all({"A:ONE", "-A", "logs/two.log"}), -1);
  EXPECT_EQ(settings.directory, "logs/");
  EXPECT_EQ(settings.file_name, "two.log");
  ASSERT_EQ(parse_all({"logs/two.log", "THREE"}), -1);
  EXPECT_EQ(settings.directory, "");
  EXPECT_EQ(settings.file_name, "THREE.TXT");
  EXPECT_EQ(outcome({"ONE", std::string(256, 'N')}), "code 13");
}

}  // namespace
