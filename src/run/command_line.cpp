#include "run/command_line.h"

#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/failure_words.h"
#include "base/file_facts.h"
#include "base/locale_and_console.h"
#include "base/platform_terms.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "base/text.h"
#include "logfile/column_spec.h"
#include "run/check.h"
#include "run/dry_run.h"
#include "run/long_options.h"
#include "run/run.h"

namespace {

// A name without an extension gets ".TXT"; the name with it must be one the file
// system can hold (name_fits_file_system), as its backup, of the same length, is.
constexpr std::string_view default_extension = ".TXT";

bool is_separator(char c) { return c == '\\' || c == ':' || c == '/'; }

void parse_key_specs(std::string_view pairs) {
  uint16_t count = 0;
  while (!pairs.empty()) {
    if (count >= max_key_length) fail(code::argument);
    settings.key_specs[count++] = parse_column_spec(pairs);
    pairs.remove_prefix(2);
  }
  settings.key_length = count;
}

}  // namespace

void parse_file_argument(std::string_view arg) {
  size_t name_start = arg.size();
  while (name_start > 0 && !is_separator(arg[name_start - 1])) --name_start;
  const std::string_view name = arg.substr(name_start);

  // The argument's last character is never taken as the dot of an extension, so
  // "FILE." has none.
  bool has_extension = false;
  for (size_t i = name_start; i + 1 < arg.size(); ++i)
    if (arg[i] == '.') has_extension = true;

  if (name.empty()) fail(code::file_name);
  std::string file_name(name);
  if (!has_extension) file_name.append(default_extension);
  if (!name_fits_file_system(file_name)) fail(code::file_name);

  settings.file_name = std::move(file_name);
  settings.directory.assign(arg.substr(0, name_start));
}

// An argument that does not start with "-" names the log.
bool is_file_name_argument(std::string_view arg) { return arg.empty() || arg[0] != '-'; }

void parse_argument(std::string_view arg) {
  failure_scene.argument.assign(arg);
  if (is_file_name_argument(arg)) {
    failure_scene.step = run_step::file_name;
    parse_file_argument(arg);
    return;
  }
  failure_scene.step = run_step::option;
  failure_scene.near_miss.assign(near_long_option(arg));
  if (arg.size() < 2) fail(code::argument);
  // Only the character after the "-" counts: "-all" is -A, "-help" is -H.
  switch (ascii_upper(arg[1])) {
    case 'A':
      settings.all_bands = true;
      break;
    case 'R':
      failure_scene.step = run_step::key;
      parse_key_specs(arg.substr(2));
      break;
    case 'W':
      failure_scene.step = run_step::write_position;
      settings.write_spec = parse_column_spec(arg.substr(2));
      break;
    case '?':
    case 'H':
      print_usage();
    case '-':
      // "--" alone does nothing; with more characters it is a long option.
      if (arg.size() > 2) parse_long_option(arg);
      break;
    default:
      fail(code::argument);
  }
}

void print_usage() {
  std::fputs("LETSEL  Ver. 1.0\n\n", stdout);
  std::fputs("USAGE : LETSEL <FILENAME> <OPTIONS>\n\n", stdout);
  finish_standard_output();
  say_on_terminal("the options, in English: letsel --help");
  end_process(0);
}

namespace {

// Of several file names only the last is used, as it always was; on a terminal a
// line after the run says so and names the others (a shell's "*.TXT" gives many),
// with the command that letters each.
// Nothing is asked of the heap unless there is a line to say: a run that is done
// ends as done.
void name_unused_files(int argc, const char* const* argv) {
  int count = 0;
  for (int i = 1; i < argc; ++i) count += is_file_name_argument(argv[i]) ? 1 : 0;
  if (count < 2 || !stderr_is_terminal()) return;
  std::vector<std::string_view> names;
  for (int i = 1; i < argc; ++i)
    if (is_file_name_argument(argv[i])) names.emplace_back(argv[i]);
  std::string line = "only the last file name is used, " + shell_word(names.back()) + "; not used:";
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    line += ' ';
    line += shell_word(names[i]);
  }
  line += "; to letter each log: " + for_each_log_command(names);
  say_on_terminal(line);
}

}  // namespace

// The library's own heap requests (paths, names) end the run with code 1 when they
// fail, like every other heap request of the program.
static void heap_exhausted() { fail(code::malloc_failed); }

int letsel_main(int argc, const char* const* argv) {
  std::set_new_handler(heap_exhausted);
  reset_settings();
  failure_scene = failure_scene_record{};
  io_failure_reason.store(0, std::memory_order_relaxed);
  chosen_mode = run_mode::rewrite;
  if (argc < 2) print_usage();
  for (int i = 1; i < argc; ++i) parse_argument(argv[i]);
  failure_scene.step = run_step::reading;
  const log_place named = named_log_place();
  failure_scene.log = log_path(named);
  failure_scene.temporary = join_path(named, temporary_name);
  failure_scene.backup = join_path(named, backup_name(named.name));
  int status = 0;
  switch (chosen_mode) {
    case run_mode::dry_run: status = dry_run(); break;
    case run_mode::check: status = check_log(); break;
    case run_mode::rewrite: status = run(); break;
  }
  name_unused_files(argc, argv);
  return status;
}
