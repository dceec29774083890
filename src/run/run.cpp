#include "run/run.h"

#include "alloc/candidate_graph.h"
#include "alloc/scheduler.h"
#include "base/errors.h"
#include "base/failure_words.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/log_entry.h"
#include "logfile/log_reader.h"
#include "logfile/log_rewriter.h"
#include "logfile/new_log.h"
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

namespace {

// The new log between the rewrite and its close, so that a harness that ends a run
// on the way can give it back.
int new_log_handle = -1;

// Ends the run with code 5 unless the pre-run copy under the temporary name is
// still exactly the log as read: another program that held the log open, or
// wrote to it between the reading and the first rename, has changed it, and the
// copy is then the only record of what it wrote.
void require_copy_unchanged(const std::string& temporary, const file_stamp& as_read) {
  file_stamp copy;
  const name_kind kind = io->look(temporary.c_str(), &copy);
  if (kind == name_kind::unknown) fail(code::disk_io);
  if (kind != name_kind::regular || !same_file_unchanged(as_read, copy)) fail(code::file_node_inconsistency);
}

}  // namespace

int run() {
  // A log named like a backup would be its own backup: the pre-run copy could not
  // take the name the new log holds, and would be deleted.
  if (is_backup_name(settings.file_name)) fail(code::file_name);
  reset_tables();
  const std::string log = join_path(settings.file_name);
  file_stamp as_read;
  read_log(log.c_str(), &as_read, true);
  allocate_all();

  const std::string temporary = join_path(temporary_name);
  if (making_new_log()) {
    // The new log is whole and on disk before any name changes, so a full disk
    // or a failed write has changed nothing. It takes the log's name once the
    // temporary name is the run's; a name that is taken is never replaced.
    new_log_handle = finish_new_log();
    failure_scene.step = run_step::renaming;
    if (!io->rename_noreplace(log.c_str(), temporary.c_str())) fail(code::disk_io);
    failure_scene.step = run_step::replacing;
    if (!io->link_unnamed(new_log_handle, log.c_str())) fail(code::disk_io);
  } else {
    failure_scene.step = run_step::renaming;
    if (!io->rename_noreplace(log.c_str(), temporary.c_str())) fail(code::disk_io);
    failure_scene.step = run_step::replacing;
    new_log_handle = rewrite_log(temporary.c_str(), log.c_str(), as_read);
  }
  // The new log is on stable storage; its name must be too before the pre-run
  // copy goes. A sync that fails stops the run here, with the copy in place.
  const bool names_synced = io->sync_directory(settings.directory.c_str(), new_log_handle);
  const int handle = new_log_handle;
  new_log_handle = -1;
  const bool closed = io->close(handle);
  if (!names_synced || !closed) fail(code::disk_io);
  failure_scene.step = run_step::keeping_backup;

  // The pre-run copy becomes the backup; when a backup exists already, the copy is
  // deleted. Only then: when the rename fails for any other reason, or something
  // other than a regular file holds the backup name, the copy is the one record of
  // the log as it was and stays under the temporary name.
  require_copy_unchanged(temporary, as_read);
  const std::string backup = join_path(backup_name(settings.file_name));
  int status = 0;
  if (!io->rename_noreplace(temporary.c_str(), backup.c_str())) {
    file_stamp backup_stamp;
    status = 255;
    if (io->look(backup.c_str(), &backup_stamp) == name_kind::regular) {
      require_copy_unchanged(temporary, as_read);
      if (io->remove(temporary.c_str())) status = 0;
    }
  }
  // Best effort only: whether or not the rename or the delete reaches the disk,
  // the log as read is under one of the names.
  (void)io->sync_directory(settings.directory.c_str(), -1);
  if (status == 255) say_on_terminal(kept_copy_words(failure_scene));
  return status;
}

void release_run() {
  if (new_log_handle >= 0) (void)io->close(new_log_handle);
  new_log_handle = -1;
  // The new log first: a copy still running reads the log's handle.
  drop_new_log();
  drop_text_files();
  reset_tables();
  release_entries();
}
