/*
 * Handles the arguments that start with "--" and have more after it. parse_long_option matches
 * them exactly and either prints a text and ends the process, stores the mode in chosen_mode for
 * later, or fails. near_long_option is the lenient counterpart: it ignores case and allows one
 * edit or a cut-off ending, but only names a likely option and never acts on it. Both printing
 * functions build their whole text first and leave through print_and_end.
 */
#include "run/long_options.h"

#include <cstdio>
#include <string>
#include <utility>

#include "base/errors.h"
#include "base/platform_terms.h"
#include "base/text.h"

run_mode chosen_mode = run_mode::rewrite;

namespace {

// The build gives the project's version, its copyright holder, and, where it is
// given them, where bugs are reported and the home page (the package's
// maintainer and home page); each of the two is empty otherwise.
constexpr std::string_view version = LETSEL_VERSION;
constexpr std::string_view copyright = LETSEL_COPYRIGHT;
constexpr std::string_view bug_address = LETSEL_BUG_ADDRESS;
constexpr std::string_view home_page = LETSEL_HOME_PAGE;

// Within 80 columns. The specifier forms and the exit statuses in brief; the
// manual page has them in full. "@KEY@" stands for the default key as typed in
// the platform's shell.
constexpr std::string_view help_text =
    "Usage: letsel [FILENAME] [OPTIONS]\n"
    "\n"
    "Gives every entry of a fixed-column radio log one letter of its own callsign,\n"
    "no letter twice within a band (or, with -A, the whole log), writes it into one\n"
    "column of the entry's line and replaces the log, keeping the log as it stood\n"
    "before the first run as a backup. Arguments are handled in order; a later\n"
    "option replaces an earlier one, and of several file names the last wins.\n"
    "\n"
    "Options (option letters may be lower case):\n"
    "  -A          allocate over the whole log instead of band by band\n"
    "  -Rxxyy...   the key: up to six column specifiers whose characters are an\n"
    "              entry's candidate letters, the first preferred; -R alone gives\n"
    "              every entry a blank (default @KEY@: the last two characters\n"
    "              of the callsign)\n"
    "  -Wxx        the column specifier of the letter's position (default -W57)\n"
    "  -?, -H      print the short usage text (only the letter after \"-\" counts:\n"
    "              -help is -H, -all is -A)\n"
    "  --          nothing; alone, it runs on LOG.TXT with the defaults\n"
    "  --help      print this help\n"
    "  --version   print the version and the licence\n"
    "  --dry-run   change no file: the change as a unified diff on standard output,\n"
    "              a summary of the letters and the files on standard error\n"
    "  --check     change no file: every problem of the log, one a line, as\n"
    "              NAME:LINE:COLUMN: error: ... or NAME:LINE:COLUMN: warning: ...\n"
    "\n"
    "Column specifiers, two characters, a base and then an offset:\n"
    "  base     0-9 position 10 times the digit; C position 13, the callsign;\n"
    "           N the N column (40, or 61 in the wide layout); M the first\n"
    "           non-blank from the M column (50, or 92 in the wide layout)\n"
    "  offset   a digit d: base + d - 1 (so 57 is the 57th column); L the last\n"
    "           character of the word at the base; ! to ) the 1st to 9th\n"
    "           character from its end; @ the character just after it\n"
    "\n"
    "Files, all in the log's directory:\n"
    "  FILENAME       the log (default LOG.TXT; .TXT is added to a name without\n"
    "                 an extension; the name as long as the file system allows)\n"
    "  LETSEL$$.$T$   the log as read while a run replaces it; a file left there\n"
    "                 stops every run until it is moved back\n"
    "  $ILENAME       the backup: the log before its first run, the name with \"$\"\n"
    "                 for its first character; never replaced\n"
    "\n"
    "Exit status: 0 when done; 1 after an error (\"error : \" and a message on\n"
    "standard error, then a line in English when it is a terminal), when --check\n"
    "found an error, or when the text for standard output did not all reach it;\n"
    "255 when a run was done but its copy of the log as read is left under\n"
    "LETSEL$$.$T$. Error codes: 1 to 5 internal faults or a log that changed, 10 a\n"
    "disk error or a LETSEL$$.$T$ left over, 11 no log, 13 a bad file name, 14 a\n"
    "bad argument, 21 a line too short for the frequency column, 22 a frequency\n"
    "that names no band.\n"
    "\n";

// The callers pass a view of a local string, which stays alive because this never returns.
// Standard output is finished before the process ends with status 0.
[[noreturn]] void print_and_end(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  finish_standard_output();
  end_process(0);
}

// Searched by near_long_option only; parse_long_option has its own comparisons, so a new option
// has to be added in both places.
constexpr std::string_view long_options[] = {"--help", "--version", "--dry-run", "--check"};

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// Whether one edit makes b of a: a character added, dropped or changed, or two
// neighbours swapped; case apart.
bool one_edit_apart(std::string_view a, std::string_view b) {
  // With a the shorter one, a dropped character and an added one are the same case. It also keeps
  // the unsigned subtraction below from wrapping and lets the loop check only a's length.
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  // Ends as the length of the common start, which is the place of the first difference.
  size_t i = 0;
  while (i < a.size() && ascii_upper(a[i]) == ascii_upper(b[i])) ++i;
  // b has one character more, at i: for "--chck" and "--check" i is 4, and after b's "e" is
  // skipped both go on with "ck".
  if (a.size() < b.size()) return same_letters(a.substr(i), b.substr(i + 1));
  // Equal apart from case counts as near as well, so "--HELP" leads to "--help", though
  // parse_long_option does not accept it.
  if (i == a.size()) return true;
  // One changed character: everything after place i has to agree.
  if (same_letters(a.substr(i + 1), b.substr(i + 1))) return true;
  // Two neighbours swapped: for "--hlep" and "--help" i is 3, "le" stands against "el", and the
  // rest, "p", agrees. The bound on i + 1 keeps both reads inside the strings.
  return i + 1 < a.size() && ascii_upper(a[i]) == ascii_upper(b[i + 1]) &&
         ascii_upper(a[i + 1]) == ascii_upper(b[i]) && same_letters(a.substr(i + 2), b.substr(i + 2));
}

}  // namespace

// The view returned points into the option table, not into arg, so it outlives the argument.
std::string_view near_long_option(std::string_view arg) {
  std::string_view found;
  int near = 0;
  for (const std::string_view option : long_options) {
    // More than two characters are asked for, since "--" alone starts every option. "--ver" is
    // found as the start of "--version".
    const bool prefix = arg.size() > 2 && arg.size() < option.size() && same_letters(arg, option.substr(0, arg.size()));
    if (prefix || one_edit_apart(arg, option)) {
      found = option;
      ++near;
    }
  }
  // An option that is near in both ways, as "--help" is for "--hel", counts once; two different
  // near options give no answer rather than a guess.
  return near == 1 ? found : std::string_view();
}

void parse_long_option(std::string_view arg) {
  // Neither print function returns, so the chain below sees only other arguments. It simply
  // assigns the mode, which is why the later of two wins.
  if (arg == "--help") print_help();
  if (arg == "--version") print_version();
  if (arg == "--dry-run") chosen_mode = run_mode::dry_run;
  else if (arg == "--check") chosen_mode = run_mode::check;
  else fail(code::argument);
}

void print_help() {
  std::string text(help_text);
  // The placeholder must stay in help_text exactly once: without it find gives npos and replace
  // throws, and a second one would be printed as it stands. The 5 is its length.
  const size_t key = text.find("@KEY@");
  text.replace(key, 5, default_key_argument);
  text.append(documentation_note());
  // Only the addresses the build was given; without them the documentation is
  // the last word.
  if (!bug_address.empty()) {
    text += "Report bugs to: ";
    text.append(bug_address);
  }
  if (!home_page.empty()) {
    // With both addresses the line reads "Report bugs to: B; home page: <H>"; with the home page
    // alone it starts with a capital, "Home page: <H>".
    text += bug_address.empty() ? "Home page: <" : "; home page: <";
    text.append(home_page);
    text += '>';
  }
  if (!bug_address.empty() || !home_page.empty()) text += '\n';
  print_and_end(text);
}

void print_version() {
  std::string text = "letsel ";
  text.append(version);
  text += "\nCopyright (C) ";
  text.append(copyright);
  text += "\nLicense: MIT\n";
  print_and_end(text);
}
