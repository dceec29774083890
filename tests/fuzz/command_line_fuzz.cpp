// The command line: any argument vector.
//
// Input: the arguments, separated by NUL bytes (an empty input is a bare command
// line). The run starts on an empty file system in memory, so a command line that
// passes ends with code 11 for the missing log, with the settings it made still in
// place. Rules: the outcome is the text of the first argument that asks for one
// (the usage text for none at all, "-?" or "-H"; the help for "--help"; the
// version for "--version"; status 0), code 13 or 14 with its exact message (and
// only when an argument of that kind was given; never a run after an unknown long
// option), or the missing log with settings that hold what the arguments said: the
// last -R's specifiers, the last -W's, -A, and the last file name split into a
// directory and a name of at most 255 bytes. The last of "--dry-run" and
// "--check" decides how the missing log shows: code 11 for a run, the same for a
// dry run after its summary says why, the check's own report for a check; a run
// and a dry run refuse a name that starts with "$" (code 13).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "logfile/column_spec.h"
#include "run/run.h"
#include "base/settings.h"
#include "run/command_line.h"
#include "run/long_options.h"
#include "support/memory_io.h"
#include "support/table_code.h"

namespace {

using test_support::fs;
using test_support::io_call;

constexpr size_t max_arguments = 4000;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }
bool is_option(const std::string& a, char letter) {
  return a.size() >= 2 && a[0] == '-' && upper(a[1]) == letter;
}
bool is_long_option(const std::string& a) { return a.size() > 2 && a[0] == '-' && a[1] == '-'; }

// The text the program prints for an argument that asks for one, or nullptr.
enum class text_asked { none, usage, help, version };
text_asked asks_for(const std::string& a) {
  if (is_option(a, '?') || is_option(a, 'H')) return text_asked::usage;
  if (a == "--help") return text_asked::help;
  if (a == "--version") return text_asked::version;
  return text_asked::none;
}

// The help and the version text as the program prints them.
std::string printed(void (*print)()) { return test_support::capture_output(print).out; }

// A specifier the way the parser reads the pair at the start of text; -1 when it
// refuses it.
int32_t parsed(std::string_view text) {
  column_spec specifier = 0;
  const test_support::captured o =
      test_support::capture_output([&] { specifier = parse_column_spec(text); });
  return o.status == -1 ? specifier : -1;
}

void check_settings(const std::vector<std::string>& args) {
  const std::string* last_file = nullptr;
  const std::string* last_r = nullptr;
  const std::string* last_w = nullptr;
  bool all_bands = false;
  for (const std::string& a : args) {
    if (a.empty() || a[0] != '-') last_file = &a;
    else if (is_option(a, 'R')) last_r = &a;
    else if (is_option(a, 'W')) last_w = &a;
    else if (is_option(a, 'A')) all_bands = true;
  }
  fuzz::require(settings.all_bands == all_bands, "-A sets the whole-log mode, nothing else does");

  fuzz::require(settings.key_length <= max_key_length, "at most six key specifiers");
  if (last_r == nullptr) {
    fuzz::require(settings.key_length == 2 && settings.key_specs[0] == 0x220D &&
                      settings.key_specs[1] == 0x210D,
                  "without -R the default key");
  } else {
    const std::string_view pairs = std::string_view(*last_r).substr(2);
    fuzz::require(pairs.size() == 2u * settings.key_length, "-R takes every pair given");
    for (size_t i = 0; i < settings.key_length; ++i)
      fuzz::require(settings.key_specs[i] == parsed(pairs.substr(2 * i)), "-R keeps its pairs in order");
  }
  const int32_t want_write = last_w == nullptr ? 56 : parsed(std::string_view(*last_w).substr(2));
  fuzz::require(settings.write_spec == want_write, "the last -W gives the write position");

  const std::string& name = settings.file_name;
  const std::string& directory = settings.directory;
  fuzz::require(!name.empty() && name.size() <= 255, "a name of one to 255 bytes");
  for (const char c : name) fuzz::require(!is_separator(c), "the name holds no separator");
  fuzz::require(directory.empty() || is_separator(directory.back()), "a directory ends at a separator");
  if (last_file == nullptr) {
    fuzz::require(directory.empty() && name == "LOG.TXT", "without a file name, LOG.TXT here");
  } else {
    const std::string joined = directory + name;
    fuzz::require(joined == *last_file || joined == *last_file + ".TXT",
                  "the last file name is the log, with .TXT when it has no extension");
  }
  fuzz::require(log_path(named_log_place()) == directory + name, "the log path joins directory and name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  if (size > 0) {
    args.emplace_back();
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == 0) args.emplace_back();
      else args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() > max_arguments) return 0;
  std::vector<const char*> argv{"letsel"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  test_support::install_memory_io();
  int returned = -1;
  test_support::captured o = test_support::capture_output(
      [&] { returned = letsel_main(static_cast<int>(argv.size() - 1), argv.data()); });
  // Only the check returns, with its status; everything else ends the process.
  fuzz::require(o.status != -1 || returned == 1, "with no log the run cannot complete");
  const bool check_returned = o.status == -1;
  if (check_returned) o.status = returned;

  // The first argument that asks for a text, and whether an unknown long option
  // comes before it; the mode the arguments leave.
  text_asked first_text = args.empty() ? text_asked::usage : text_asked::none;
  bool unknown_long_first = false;
  bool has_file = false;
  bool has_option = false;
  run_mode want_mode = run_mode::rewrite;
  for (const std::string& a : args) {
    if (first_text == text_asked::none) first_text = asks_for(a);
    if (first_text == text_asked::none && is_long_option(a) && a != "--dry-run" && a != "--check")
      unknown_long_first = true;
    if (a == "--dry-run") want_mode = run_mode::dry_run;
    if (a == "--check") want_mode = run_mode::check;
    has_file = has_file || a.empty() || a[0] != '-';
    has_option = has_option || (!a.empty() && a[0] == '-');
  }
  const bool check_report = check_returned;
  if (o.status == 0) {
    fuzz::require(first_text != text_asked::none, "status 0 only for a text asked for");
    const std::string want = first_text == text_asked::usage  ? std::string(fuzz::usage_text)
                             : first_text == text_asked::help ? printed(print_help)
                                                              : printed(print_version);
    fuzz::require(o.out == want && o.err.empty(), "the text of the first argument that asks for one, exactly");
    fuzz::require(fs.files.empty(), "a text touches no file");
  } else if (check_report) {
    fuzz::require(!unknown_long_first, "no check after an unknown long option");
    fuzz::require(want_mode == run_mode::check, "the check's report only for --check");
    check_settings(args);
    const std::string name = settings.directory + settings.file_name;
    std::string want;
    if (settings.file_name[0] == '$') want += name + ": error: the log is named like a backup, its own backup name; a run refuses it (code 13)\n";
    want += name + ": error: the log cannot be opened as a file (code 11)\n";
    want += name + (settings.file_name[0] == '$' ? ": 2 errors, 0 warnings\n" : ": 1 error, 0 warnings\n");
    fuzz::require(o.out == want, "the check reports the missing log, and counts it");
    fuzz::require(fs.calls[static_cast<int>(io_call::create)] == 0 &&
                      fs.calls[static_cast<int>(io_call::rename)] == 0 &&
                      fs.calls[static_cast<int>(io_call::remove)] == 0 && fs.files.empty(),
                  "the check touches nothing");
  } else {
    fuzz::require(o.status == 1 && o.out.empty(), "a failure ends with status 1 and nothing on stdout");
    // A dry run that the files stop says why before the run's message.
    int code = o.code;
    const size_t message = o.err.rfind("error : ");
    if (want_mode == run_mode::dry_run && !unknown_long_first && message != std::string::npos && message > 0) {
      fuzz::require(o.err.find(": a dry run, no file changed\n") != std::string::npos,
                    "a dry run's summary comes before the message");
      code = test_support::table_code(std::string_view(o.err).substr(message), false);
    }
    if (code == 13) {
      fuzz::require(has_file, "code 13 only for a file name");
    } else if (code == 14) {
      fuzz::require(has_option, "code 14 only for an option");
    } else {
      fuzz::require(code == 11, "the command line ends with usage, 13, 14, or a run");
      fuzz::require(!unknown_long_first, "no run after an unknown long option");
      fuzz::require(want_mode != run_mode::check, "a check reports in its own words");
      check_settings(args);
      fuzz::require(settings.file_name[0] != '$', "a run and a dry run refuse a log named like a backup");
      // A run that finds no log looks once under the temporary name too, for a run
      // at work that took the log there; a dry run opens the log alone.
      const uint32_t opens = want_mode == run_mode::rewrite ? 2 : 1;
      fuzz::require(fs.calls[static_cast<int>(io_call::open_read)] == opens && fs.files.empty(),
                    "the run opens the log once, and the temporary file once, and touches nothing");
    }
  }
  release_run();
  reset_settings();
  test_support::uninstall_memory_io();
  return 0;
}
