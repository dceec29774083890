/*
 * Turns a failure's code and the scene it happened in into one English line for the person at the
 * terminal. failure_words picks the wording by the step the program had reached, handing argument
 * and reading failures to helpers of their own; kept_copy_words does the same for a run that
 * succeeded but left its pre-run copy behind. Both take a snapshot of the system's reason first,
 * then look at the disk through the io table, so a line tells what stands there now and not only
 * what the scene recorded. say_on_terminal prints a finished line.
 */
#include "base/failure_words.h"

#include <cstdio>

#include "base/file_io.h"
#include "base/locale_and_console.h"
#include "base/platform_terms.h"

// The one record that fail passes to failure_words; the defaults describe a program that has read
// nothing yet.
failure_scene_record failure_scene;

namespace {

// An argument as a message shows it, in single quotes, each control byte as "?".
std::string argument_shown(std::string_view argument) {
  std::string out = "'";
  // The cast matters where char is signed: byte 0xE3 would be -29, below 0x20, and names in
  // Japanese would turn into question marks. With it, only real control bytes and DEL change, so
  // an argument of -x, a tab and y shows as '-x?y'.
  for (const char c : argument) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  out += '\'';
  return out;
}

std::string code_text(code id) { return "code " + std::to_string(code_number(id)); }

// The reason of the call that failed, taken as the words begin: the looks the
// words make may fail too, and would note their own.
int reason_of_failure = 0;

// The system's reason after a colon, where it gave one.
std::string because() { return reason_of_failure == 0 ? "" : ": " + system_reason(reason_of_failure); }

// What a failure is about, its code and what it means, as compilers and the check
// write them: "NAME: code N: ", or "NAME:LINE:COLUMN: code N: " for a line of it.
std::string subject(std::string_view shown, code id) { return std::string(shown) + ": " + code_text(id) + ": "; }

std::string check_hint(const failure_scene_record& s) { return "see letsel --check " + shell_word(s.log); }

// What each code means, in the words of the manual page's table.
std::string_view meaning(code id) {
  // No default here, so that a compiler which checks enum switches can point out a code added
  // without its words.
  switch (id) {
    case code::malloc_failed: return "out of memory";
    case code::no_oldest_holder:
    case code::cant_find_result:
    case code::not_used_node:
      return "an internal fault of the allocation; please report it (letsel --help says where)";
    case code::file_node_inconsistency: return "another program wrote to the log during the run";
    case code::disk_io: return "a read, a write or a sync failed";
    case code::file_missing: return "the log cannot be opened for reading";
    case code::file_name: return "the file name is empty or longer than the file system allows";
    case code::argument: return "a bad argument";
    case code::file_format: return "a data line is too short to reach the frequency column";
    case code::frequency: return "a data line's frequency names no band";
  }
  return "an unknown failure";
}

// The argument is shown in plain quotes and not as a shell word, since it is quoted back to the
// reader and not meant to be run.
std::string argument_words(code id, const failure_scene_record& s) {
  const std::string head = subject(argument_shown(s.argument), id);
  if (id == code::argument) {
    switch (s.step) {
      case run_step::key:
        return head + "bad key: -R takes up to six column specifiers of two characters each; "
                      "'letsel --help' lists them";
      case run_step::write_position:
        return head + "bad write position: -W takes one column specifier of two characters; "
                      "'letsel --help' lists them";
      default:
        // With argument --dryrun and near miss --dry-run, the line reads: '--dryrun': code 14:
        // unknown option; did you mean '--dry-run'?
        if (!s.near_miss.empty()) return head + "unknown option; did you mean '" + s.near_miss + "'?";
        return head + "unknown option; 'letsel --help' lists the options";
    }
  }
  if (id == code::file_name)
    return head + "bad file name: the name after the directory is empty, or longer than the file system "
                  "allows (.TXT is added when it has no extension)";
  // Reached by codes that are not about the argument itself, such as the heap running out while
  // one is handled.
  return head + std::string(meaning(id)) + "; no file was changed";
}

// Why the log cannot be opened, from what stands under its name.
std::string missing_log_words(const failure_scene_record& s) {
  std::string out = subject(shell_word(s.log), code::file_missing) + "the log cannot be opened for reading";
  file_stamp stamp;
  switch (io->look(s.log.c_str(), &stamp)) {
    case name_kind::nothing:
      // A missing log with something under the temporary name points to an earlier run that
      // stopped between its renames. The leftover function gives the fuller answer when the run
      // has set one; otherwise the fixed move command below serves. An empty std::function throws
      // when called, hence the test.
      if (name_taken(s.temporary.c_str()) && s.leftover) return out + ": it is missing, but " + s.leftover();
      if (name_taken(s.temporary.c_str()))
        return out + ": it is missing, but " + shell_word(s.temporary) +
               " holds it as an earlier run read it; to put it back: " + move_command(s.temporary, s.log);
      return out + ": there is no such file";
    case name_kind::other: return out + ": it is not a regular file";
    case name_kind::regular:
      return out + (because().empty() ? ": it cannot be opened" : because());
    case name_kind::unknown: break;
  }
  // The look itself failed, so nothing is said of what stands there; the reason given is still
  // that of the failed open, taken before the look.
  return out + because();
}

std::string reading_words(code id, const failure_scene_record& s) {
  const std::string log = subject(shell_word(s.log), id);
  switch (id) {
    case code::file_missing: return missing_log_words(s);
    // Unlike the same code in argument_words, this is not about length: the backup's name is the
    // log's with "$" in front, so such a log would collide with it.
    case code::file_name:
      return log + "a log whose name starts with \"$\" would be its own backup, and a run refuses it; "
                   "copy it to a name of its own first";
    case code::file_format:
    case code::frequency: {
      const std::string where =
          s.line == 0 ? log
                      : subject(shell_word(s.log) + ":" + std::to_string(s.line) + ":" + std::to_string(s.column), id);
      if (name_taken(s.temporary.c_str()))
        return where + std::string(meaning(id)) + "; no file was changed; " + shell_word(s.temporary) +
               " stands beside the log, left by a run that stopped: letsel --check " + shell_word(s.log) +
               " says what each holds";
      return where + std::string(meaning(id)) + "; no file was changed; letsel --check " + shell_word(s.log) +
             " lists every bad line";
    }
    case code::file_node_inconsistency:
      return log + "the log changed while it was read (does another program write to it?); no file was "
                   "changed";
    case code::disk_io:
      // Asked before the temporary name is looked at: a run still at work may have its own copy
      // there, which would otherwise be reported as left by a run that did not finish.
      if (s.another_run)
        return log + "another run is at work on the log (it holds the log's lock); no file was changed: run "
                     "again once it is done";
      if (name_taken(s.temporary.c_str()))
        return subject(shell_word(s.temporary), id) + "left from a run that did not finish: " + check_hint(s);
      return log + "reading the log, or writing the new log beside it, failed" + because() +
             "; no file was changed";
    default: return log + std::string(meaning(id)) + "; no file was changed";
  }
}

}  // namespace

std::string failure_words(code id, const failure_scene_record& s) {
  reason_of_failure = io_failure_reason.load(std::memory_order_relaxed);
  // Used only by the replacing step, and only when the pre-run copy is still under the temporary
  // name.
  const std::string kept = "; the log as read is kept as " + shell_word(s.temporary) + ": " + check_hint(s);
  switch (s.step) {
    // No path is known yet at this step, so the line has no subject: "code 1: out of memory".
    case run_step::starting: return code_text(id) + ": " + std::string(meaning(id));
    case run_step::option:
    case run_step::key:
    case run_step::write_position:
    case run_step::file_name: return argument_words(id, s);
    case run_step::reading: return reading_words(id, s);
    case run_step::renaming:
      // The rename never replaces an existing file, so a taken temporary name is itself the cause.
      // The line is then about that file and leaves out the system's reason.
      if (id == code::disk_io && name_taken(s.temporary.c_str()) && s.leftover)
        return subject(shell_word(s.temporary), id) + "left from a run that did not finish, or another run "
                                                      "is at work: " + s.leftover();
      if (id == code::disk_io && name_taken(s.temporary.c_str()))
        return subject(shell_word(s.temporary), id) + "left from a run that did not finish, or another run "
                                                      "is at work: " + check_hint(s);
      // The temporary name is free, so the rename failed for a cause of the system's own, and its
      // reason is worth giving.
      if (id == code::disk_io)
        return subject(shell_word(s.log), id) + "the log cannot be renamed to " + shell_word(s.temporary) +
               because() + "; no file was changed";
      return subject(shell_word(s.log), id) + std::string(meaning(id)) + "; no file was changed";
    case run_step::replacing: {
      // A failure here puts the log as read back under its name where it can;
      // only where that was not possible does the pre-run copy stay.
      const std::string after =
          name_taken(s.temporary.c_str()) ? kept : "; the log is back under its name, unchanged";
      // Only a failed call has a system reason that belongs here; for other codes the stored one
      // could stem from something unrelated. Both lines end with where the log as read is now.
      if (id == code::disk_io)
        return subject(shell_word(s.log), id) + "writing the new log, or giving it the log's name, failed" +
               because() + after;
      return subject(shell_word(s.log), id) + std::string(meaning(id)) + after;
    }
    case run_step::keeping_backup:
      // The same code while reading means nothing was changed; here the new log is already in
      // place, and the other program's lines are in the renamed old file, so the reader must be
      // sent there to find them.
      if (id == code::file_node_inconsistency)
        return subject(shell_word(s.log), id) + "the log is lettered, but another program wrote to the log "
                                                "during the run: " + shell_word(s.temporary) +
               " holds the log as read, with what it wrote";
      return subject(shell_word(s.log), id) + "the log is lettered, but " +
             std::string(meaning(id)) + because() + "; " + shell_word(s.temporary) + " holds the log as read";
    // The reason is the errno that finish_standard_output stored just before it called fail.
    case run_step::output:
      return "standard output: " + code_text(id) + ": what was written did not all reach it" + because();
  }
  // Every step returns above; this answers only for a value outside the enum.
  return code_text(id);
}

std::string kept_copy_words(const failure_scene_record& s) {
  reason_of_failure = io_failure_reason.load(std::memory_order_relaxed);
  std::string out = shell_word(s.log) + " is lettered; the log as it was before this run stays under " +
                    shell_word(s.temporary) + ", since ";
  file_stamp stamp;
  // What stands under the backup's name tells why the copy stayed: an earlier backup is never
  // replaced, so the copy was to be deleted; anything else in the way must be moved before the
  // rename can work; a free name means the rename itself failed, and the last return gives its
  // reason.
  switch (io->look(s.backup.c_str(), &stamp)) {
    case name_kind::regular:
      return out + shell_word(s.backup) + ", the backup of an earlier run, is kept and " +
             shell_word(s.temporary) + " could not be deleted: delete it when it is no longer needed";
    case name_kind::other:
      return out + shell_word(s.backup) +
             " is not a regular file and cannot become the backup: move what stands there away, then " +
             move_command(s.temporary, s.backup);
    case name_kind::nothing:
    case name_kind::unknown: break;
  }
  return out + "it could not be renamed to " + shell_word(s.backup) + because() +
         "; to keep it as the backup: " + move_command(s.temporary, s.backup);
}

void say_on_terminal(std::string_view line) {
  if (!stderr_is_terminal()) return;
  std::string text = "letsel: ";
  text.append(line);
  text += '\n';
  // The line is put together first and handed over in a single call, prefix and line end included.
  write_terminal_line(text);
}
