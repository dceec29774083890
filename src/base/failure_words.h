// The words for the person at the terminal: when standard error is a terminal, the
// message of a failure ("error : " and the code's message, as the DOS program wrote
// it) is followed by one English line that names what failed, the code and what to
// do, and a run that ends with status 255 says what became of the log.
//
// The layers above keep one record up to date as they go, failure_scene: the step
// of the program and the names that step works on. fail reads it; nothing else
// does. Where standard error is not a terminal, no byte of these words goes out.
// Always: a line holds no line end or other control byte of a name (a name is
// shown as the platform's shell takes it, quoted where it needs to be).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/errors.h"

// What the program is doing, as far as the words of a failure care.
enum class run_step : uint8_t {
  starting,        // nothing read yet
  option,          // an option argument (failure_scene.argument)
  key,             // the column specifiers of -R
  write_position,  // the column specifier of -W
  file_name,       // a file-name argument
  reading,         // the log read, the letters allocated, the unnamed new log made: no file changed
  renaming,        // the log being renamed to the temporary name: no file changed yet
  replacing,       // the log as read under the temporary name, the new log taking the log's name
  keeping_backup,  // the new log in place; the pre-run copy becoming the backup, or deleted
  output,          // a command's text going to standard output
};

struct failure_scene_record {
  run_step step = run_step::starting;
  std::string argument;   // the argument being handled, as given
  std::string log;        // the log's path, the directory included
  std::string temporary;  // the temporary file's path beside it
  std::string backup;     // the backup's path beside it
  // A known option the argument nearly is ("--dry-run" for "--dryrun"), or empty.
  std::string near_miss;
  // The log is held by another run at work on it (its lock, or its pre-run copy
  // held under the temporary name).
  bool another_run = false;
  // Where a data line stopped the reading: its number and the column of the fault,
  // both from 1; 0 where no line did.
  uint64_t line = 0;
  uint64_t column = 0;
  // Where a file stands under the temporary name: what it and the file under the
  // log's name hold, and the commands that bring the log back or finish the run
  // (the run's, which tells them by reading them). Empty for none.
  std::function<std::string()> leftover;
};

extern failure_scene_record failure_scene;

// The English line for a failure with this code in this scene, without "letsel: "
// and without a line end. Where a system call failed, it gives the system's reason
// (io_failure_reason).
std::string failure_words(code id, const failure_scene_record& scene);

// The English line for a run that ends with status 255: the log is lettered, and
// the log as it was stays under the temporary name; why, and what to do.
std::string kept_copy_words(const failure_scene_record& scene);

// When standard error is a terminal: "letsel: ", the line and a line end on it.
// Otherwise nothing.
void say_on_terminal(std::string_view line);
