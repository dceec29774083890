#include "run/run.h"

#include "alloc/candidate_graph.h"
#include "alloc/scheduler.h"
#include "base/errors.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/log_entry.h"
#include "logfile/log_reader.h"
#include "logfile/log_rewriter.h"
#include "logfile/text_file.h"

std::string join_path(std::string_view name) {
  std::string out = settings.directory;
  out.append(name);
  return out;
}

std::string backup_name(std::string_view file_name) {
  std::string out(file_name);
  if (!out.empty()) out[0] = '$';
  return out;
}

bool is_backup_name(std::string_view file_name) { return !file_name.empty() && file_name[0] == '$'; }

int run() {
  // A log named like a backup would be its own backup: the pre-run copy could not
  // take the name the new log holds, and would be deleted.
  if (is_backup_name(settings.file_name)) fail(code::file_name);
  reset_tables();
  const std::string log = join_path(settings.file_name);
  read_log(log.c_str());
  allocate_all();

  const std::string temporary = join_path(temporary_name);
  if (!io->rename_noreplace(log.c_str(), temporary.c_str())) fail(code::disk_io);
  rewrite_log(temporary.c_str(), log.c_str());
  // The new log is on stable storage; its name must be too before the pre-run
  // copy goes.
  io->sync_directory(settings.directory.c_str());

  // The pre-run copy becomes the backup; when a backup exists already, the copy is
  // deleted. Only then: when the rename fails for any other reason, the copy is the
  // one record of the log as it was and stays under the temporary name.
  const std::string backup = join_path(backup_name(settings.file_name));
  int status = 0;
  if (!io->rename_noreplace(temporary.c_str(), backup.c_str())) {
    const bool backup_kept = io->exists(backup.c_str());
    status = (backup_kept && io->remove(temporary.c_str())) ? 0 : 255;
  }
  io->sync_directory(settings.directory.c_str());
  return status;
}

void release_run() {
  drop_text_files();
  reset_tables();
  release_entries();
}
