// The command line through the built program: the usage text, every argument error
// with its exact bytes and status, and where the accepted file names lead.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/build_kind.h"
#include "support/bytes.h"
#include "support/log_lines.h"
#include "support/process.h"

namespace {

using test_support::build_kind;
using test_support::run_letsel;

// Locales do not apply to the Windows build, and wine gives it no terminal.
[[maybe_unused]] const bool posix_only = test_support::only_for(build_kind::posix,
                                               "CommandLine.JapaneseMessagesFollowTheLocale:"
                                               "CommandLine.JapaneseMessagesFollowTheNameOfALocaleThatIsNotInstalled:"
                                               "CommandLine.OneLineEndAfterTheMessageOnATerminal");
using test_support::run_options;
using test_support::scratch_dir;

using test_support::from_hex;
using test_support::from_u8;

// The three messages the command line and a missing log give, in both code sets.
struct message { int code; std::string shift_jis; std::string utf8; };
// The number is not part of the bytes compared: a failing run gives the words after "error : " and
// ends with status 1. The number only helps to name the case when an expectation fails.
const message no_file = {11, from_hex("83 74 83 40 83 43 83 8B 82 AA 82 A0 82 E8 82 DC 82 B9 82 F1"),
                         from_u8(u8"ファイルがありません")};
const message bad_name = {13, from_hex("83 74 83 40 83 43 83 8B 96 BC"), from_u8(u8"ファイル名")};
const message bad_argument = {14, from_hex("88 F8 90 94"), from_u8(u8"引数")};

// LC_ALL outranks LC_CTYPE and LANG, so setting it alone fixes the code set of the messages,
// whatever the other two hold.
run_options under(const std::string& directory, const std::string& locale) {
  run_options o = test_support::in_dir(directory);
  o.env["LC_ALL"] = locale;
  return o;
}

// The line end is asked of the test support rather than spelled out, so one expected text serves
// every build. Each doubled line end leaves a blank line.
std::string usage_text() {
  const std::string nl = test_support::console_line_end();
  return "LETSEL  Ver. 1.0" + nl + nl + "USAGE : LETSEL <FILENAME> <OPTIONS>" + nl + nl;
}

// The quotes keep an empty argument visible in a failure: the arguments -A, -? and an empty one
// print as "-A" "-?" "".
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "\"" + a + "\" ";
  return out;
}

// A small log of the narrow layout: a mode line and three entries on 21 MHz.
std::string small_log() {
  // The mode line must stay at 80 characters or fewer: a longer one switches to the wide layout,
  // whose columns lie elsewhere.
  std::string log = "m CQ TEST  mode CW, narrow layout\r\n";
  for (const char* call : {"DU3T", "RL2A", "HG7T"})
    log += test_support::data_line({.call = call, .field = "21  CW"}) + "\r\n";
  return log;
}

// setlocale returns null for a locale it cannot set, which makes it a probe for an installed one.
// The second call puts the test process back in the C locale, whichever way the probe went.
bool have_utf8_locale() {
  const bool ok = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  std::setlocale(LC_CTYPE, "C");
  return ok;
}

TEST(CommandLine, UsageText) {
  // Only the character after the dash counts, so -?x and -hELP still ask for usage. The request
  // ends the reading of arguments: the -X after -H and the empty name after -? would each be an
  // error if they were reached.
  const std::vector<std::string> cases[] = {
      {"-?"}, {"-h"}, {"-H"}, {"-?x"}, {"-hELP"}, {"X.LOG", "-h"}, {"--", "-H", "-X"}, {"-A", "-?", ""},
  };
  for (const auto& args : cases) {
    scratch_dir dir;
    const auto r = run_letsel(args, test_support::in_dir(dir.path));
    EXPECT_EQ(r.status, 0) << joined(args);
    EXPECT_EQ(r.out, usage_text()) << joined(args);
    EXPECT_EQ(r.err, "") << joined(args);
    EXPECT_TRUE(test_support::list_dir(dir.path).empty()) << joined(args);
  }
}

TEST(CommandLine, ArgumentErrors) {
  struct Case { std::vector<std::string> args; const message* want; };
  // An -R list is refused when it stops halfway through a pair, or has one pair more than the
  // longest list the next test accepts. A name may have 255 characters with its extension: 252 and
  // the added .TXT make 256. The first bad argument decides, so the overlong name before -X gives
  // the file name message, and a good name after an overlong one does not rescue it.
  const Case cases[] = {
      {{"-"}, &bad_argument}, {{"-X"}, &bad_argument}, {{"-x"}, &bad_argument},
      {{"-RC"}, &bad_argument}, {{"-RCLCLCLCLCLCLCL"}, &bad_argument},
      {{"-RCLCLCLCLCLCLC"}, &bad_argument}, {{"-RZ1"}, &bad_argument}, {{"-R00"}, &bad_argument},
      {{"-W"}, &bad_argument}, {{"-W5"}, &bad_argument}, {{"-W00"}, &bad_argument},
      {{"-W5Z"}, &bad_argument}, {{"-WCA"}, &bad_argument},
      {{"LOG", "-Q"}, &bad_argument}, {{"-Q", ""}, &bad_argument},
      // "--" followed by more is a long option: an unknown one is refused.
      {{"--X"}, &bad_argument},
      {{""}, &bad_name}, {{"A:"}, &bad_name}, {{"DIR\\"}, &bad_name}, {{"logs/"}, &bad_name},
      {{std::string(252, 'N')}, &bad_name}, {{std::string(252, 'N') + ".LOG"}, &bad_name},
      {{std::string(300, 'N')}, &bad_name}, {{"-A", std::string(300, 'N'), "-X"}, &bad_name},
      {{std::string(300, 'N'), "X"}, &bad_name},
  };
  for (const Case& c : cases) {
    scratch_dir dir;
    const auto r = run_letsel(c.args, under(dir.path, "C"));
    EXPECT_EQ(r.status, 1) << joined(c.args);
    EXPECT_EQ(r.out, "") << joined(c.args);
    // The whole of standard error is compared, so this also asserts that no line end follows the
    // message when it does not go to a terminal.
    EXPECT_EQ(r.err, "error : " + c.want->shift_jis) << joined(c.args) << "code " << c.want->code;
    EXPECT_TRUE(test_support::list_dir(dir.path).empty()) << joined(c.args);
  }
}

// Arguments that are accepted lead to the log, which is not there.
TEST(CommandLine, AcceptedArgumentsLookForTheLog) {
  // Several cases sit just inside a limit tested above: 251 characters and .TXT make exactly 255,
  // and A:LOG has a name after the drive where A: has none.
  const std::vector<std::string> cases[] = {
      {"--"}, {"-a"}, {"-R"}, {"-RCL"}, {"-RCLCLCLCLCLCL"}, {"-W571"}, {"-w1@"},
      {"ABCDEFG"}, {"ABCDEFGH.TX"}, {"FILE."}, {"A:LOG"}, {"logs/contest"}, {"X", "-A", "Y"},
      {"ABCDEFGH"}, {"CONTEST1.TXT"}, {"cqwpx-2024-cw.log"}, {std::string(251, 'N')},
  };
  for (const auto& args : cases) {
    scratch_dir dir;
    const auto r = run_letsel(args, under(dir.path, "C"));
    EXPECT_EQ(r.status, 1) << joined(args);
    EXPECT_EQ(r.out, "") << joined(args);
    // A refused argument ends with status 1 too, so only these bytes show that the arguments were
    // accepted and the run got as far as opening the log.
    EXPECT_EQ(r.err, "error : " + no_file.shift_jis) << joined(args);
    EXPECT_TRUE(test_support::list_dir(dir.path).empty()) << joined(args);
  }
}

// The directory part of the argument holds the log, the backup and nothing else.
TEST(CommandLine, TheBackupLandsBesideTheLog) {
  // Three names of 70 and two slashes make 212 characters, so the limit of 255 is approached by
  // the path while each name in it stays short.
  const std::string deep = std::string(70, 'a') + "/" + std::string(70, 'b') + "/" + std::string(70, 'c');
  struct Case { std::string arg; std::string directory; std::string log; std::string backup; };
  // The backup's name is the log's with its first character replaced by "$", so a name of one
  // letter leaves only "$" before the extension. A name without an extension gets .TXT first; one
  // that has an extension, even .TX, keeps it.
  const Case cases[] = {
      {"logs/contest", "logs", "contest.TXT", "$ontest.TXT"},
      {"./logs/X.LOG", "logs", "X.LOG", "$.LOG"},
      {"data", "", "data.TXT", "$ata.TXT"},
      {"ABCDEFGH.TX", "", "ABCDEFGH.TX", "$BCDEFGH.TX"},
      {"ABCDEFG", "", "ABCDEFG.TXT", "$BCDEFG.TXT"},
      {"A", "", "A.TXT", "$.TXT"},
      {deep + "/LOG", deep, "LOG.TXT", "$OG.TXT"},
  };
  for (const Case& c : cases) {
    scratch_dir dir;
    const std::string where = c.directory.empty() ? dir.path : dir.path + "/" + c.directory;
    std::filesystem::create_directories(where);
    test_support::write_file(where + "/" + c.log, small_log());
    const auto r = run_letsel({c.arg}, under(dir.path, "C"));
    EXPECT_EQ(r.status, 0) << c.arg << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.arg;
    EXPECT_EQ(r.err, "") << c.arg;
    // The backup comes first because "$" sorts before letters. An exact list also shows that no
    // temporary file stays behind.
    const std::vector<std::string> want = {c.backup, c.log};
    EXPECT_EQ(test_support::list_dir(where), want) << c.arg;
    EXPECT_EQ(test_support::read_file(where + "/" + c.backup), small_log()) << c.arg;
    EXPECT_NE(test_support::read_file(where + "/" + c.log), small_log()) << c.arg;
  }
}

TEST(CommandLine, TheLastFileNameIsUsed) {
  scratch_dir dir;
  test_support::write_file(dir.file("ONE.TXT"), small_log());
  // ONE.TXT is there and could be processed, but the later name replaces it. The listing then
  // shows that no backup of it was made.
  auto r = run_letsel({"ONE", "TWO"}, under(dir.path, "C"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error : " + no_file.shift_jis);
  EXPECT_EQ(test_support::list_dir(dir.path), std::vector<std::string>{"ONE.TXT"});
  r = run_letsel({"TWO", "ONE"}, under(dir.path, "C"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test_support::list_dir(dir.path), (std::vector<std::string>{"$NE.TXT", "ONE.TXT"}));
}

TEST(CommandLine, CharactersAfterTheWritePairAreIgnored) {
  // Each log is written once; the letters land where the pair says.
  auto rewritten = [](const std::vector<std::string>& args) {
    // A fresh directory for each call keeps the results comparable: a second run in the same place
    // would start from a lettered log with a backup beside it.
    scratch_dir dir;
    test_support::write_file(dir.file("LOG.TXT"), small_log());
    const auto r = run_letsel(args, under(dir.path, "C"));
    EXPECT_EQ(r.status, 0) << joined(args) << r.err;
    return test_support::read_file(dir.file("LOG.TXT"));
  };
  const std::string w57 = rewritten({"-W57"});
  EXPECT_EQ(rewritten({"-W571"}), w57);
  // With no option the result is the same, which makes 57 the default pair.
  EXPECT_EQ(rewritten({"--"}), w57);
  EXPECT_EQ(rewritten({"-W11", "-W57"}), w57);
  // Without this difference the equalities above would prove nothing, since they would hold even
  // if the pair were ignored.
  EXPECT_NE(rewritten({"-W11"}), w57);
  EXPECT_NE(w57, small_log());
}

TEST(CommandLine, OneLineEndAfterTheMessageOnATerminal) {
  struct Case { std::vector<std::string> args; const message* want; };
  const Case cases[] = {{{"-X"}, &bad_argument}, {{"A:"}, &bad_name}, {{"--"}, &no_file}};
  for (const Case& c : cases) {
    scratch_dir dir;
    run_options o = under(dir.path, "C");
    o.stderr_terminal = true;
    const auto r = run_letsel(c.args, o);
    EXPECT_EQ(r.status, 1) << joined(c.args);
    EXPECT_EQ(r.out, "") << joined(c.args);
    // The message with its line end, then the one line of words (tests/e2e/terminal_test.cpp).
    const std::string message = "error : " + c.want->shift_jis + "\n";
    // This has to be an ASSERT: substr below throws when standard error is shorter than the
    // message, and such output fails here first.
    ASSERT_EQ(r.err.substr(0, message.size()), message) << joined(c.args);
    const std::string words = r.err.substr(message.size());
    EXPECT_EQ(words.rfind("letsel: ", 0), 0u) << joined(c.args) << words;
    // The first line end must be the last character, so there is exactly one line. Empty words
    // would pass this, as both sides become npos, but they fail the prefix check above.
    EXPECT_EQ(words.find('\n'), words.size() - 1) << joined(c.args) << words;
  }
}

TEST(CommandLine, JapaneseMessagesFollowTheLocale) {
  const bool utf8 = have_utf8_locale();
  struct Case { std::map<std::string, std::string> env; bool utf8; };
  // The first variable that is not empty decides, in the order LC_ALL, LC_CTYPE, LANG. In the last
  // case LC_ALL is empty and LC_CTYPE is C, so the UTF-8 in LANG is not looked at.
  const Case cases[] = {
      {{{"LC_ALL", "C"}}, false},
      {{{"LC_ALL", "POSIX"}}, false},
      {{{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, false},
      {{{"LC_ALL", "C.UTF-8"}}, true},
      {{{"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, true},
      {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "C.UTF-8"}}, true},
      {{{"LC_ALL", ""}, {"LC_CTYPE", "C"}, {"LANG", "C.UTF-8"}}, false},
  };
  struct Call { std::vector<std::string> args; const message* want; };
  const Call calls[] = {{{"--"}, &no_file}, {{""}, &bad_name}, {{"-"}, &bad_argument}};
  for (const Case& c : cases) {
    if (c.utf8 && !utf8) continue;
    std::string what;
    for (const auto& [name, value] : c.env) what += name + "=" + value + " ";
    for (const Call& call : calls) {
      scratch_dir dir;
      run_options o = test_support::in_dir(dir.path);
      o.env = c.env;
      const auto r = run_letsel(call.args, o);
      EXPECT_EQ(r.status, 1) << what << joined(call.args);
      EXPECT_EQ(r.err, "error : " + (c.utf8 ? call.want->utf8 : call.want->shift_jis))
          << what << joined(call.args);
    }
  }
  // The skip comes after the loop, so the Shift_JIS cases have run by then and their failures
  // still count.
  if (!utf8) GTEST_SKIP() << "no C.UTF-8 locale here; only the Shift_JIS cases ran";
}

// A locale that is not installed cannot be set; the messages then follow the code
// set its name gives, as the user's terminal most likely does.
TEST(CommandLine, JapaneseMessagesFollowTheNameOfALocaleThatIsNotInstalled) {
  // The cases below need a name that setlocale refuses; were it installed, they would only repeat
  // the test above.
  ASSERT_EQ(std::setlocale(LC_CTYPE, "xx_NOWHERE.UTF-8"), nullptr) << "the locale is installed";
  std::setlocale(LC_CTYPE, "C");
  struct Case { std::map<std::string, std::string> env; bool utf8; };
  // What follows the dot decides, with UTF-8 and utf8 alike; a name with no code set falls back to
  // Shift_JIS. The order of the variables holds here too: SJIS in LC_CTYPE beats UTF-8 in LANG.
  const Case cases[] = {
      {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "xx_NOWHERE.UTF-8"}}, true},
      {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "xx_NOWHERE.utf8"}}, true},
      {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "xx_NOWHERE.SJIS"}}, false},
      {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "xx_NOWHERE"}}, false},
      {{{"LC_ALL", "xx_NOWHERE.UTF-8"}, {"LANG", "C"}}, true},
      {{{"LC_ALL", ""}, {"LC_CTYPE", "xx_NOWHERE.SJIS"}, {"LANG", "xx_NOWHERE.UTF-8"}}, false},
      // UTF-8 whether it is installed or not.
      {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "en_US.UTF-8"}}, true},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& [name, value] : c.env) what += name + "=" + value + " ";
    scratch_dir dir;
    run_options o = test_support::in_dir(dir.path);
    o.env = c.env;
    // A lone dash fails while the arguments are read, so a message comes out without any log in
    // the directory.
    const auto r = run_letsel({"-"}, o);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "error : " + (c.utf8 ? bad_argument.utf8 : bad_argument.shift_jis)) << what;
  }
}

}  // namespace
