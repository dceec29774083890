#include "run/run.h"

#include "alloc/candidate_graph.h"
#include "alloc/scheduler.h"
#include "base/errors.h"
#include "base/failure_words.h"
#include "base/file_facts.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "logfile/log_entry.h"
#include "logfile/log_reader.h"
#include "logfile/log_rewriter.h"
#include "logfile/new_log.h"
#include "logfile/run_lock.h"
#include "logfile/text_file.h"
#include "run/leftover.h"

log_place named_log_place() { return log_place{settings.directory, settings.file_name}; }

std::string join_path(const log_place& place, std::string_view name) {
  std::string out = place.directory;
  out.append(name);
  return out;
}

std::string backup_name(std::string_view file_name) {
  if (file_name.empty()) return std::string();
  std::string out = "$";
  out.append(file_name.substr(first_character_bytes(file_name)));
  return out;
}

bool is_backup_name(std::string_view file_name) { return !file_name.empty() && file_name[0] == '$'; }

namespace {

// The most links followed from the log's name, as the system follows them in a
// path: more are a loop.
constexpr int most_links = 40;

// The directory of a path as the system sees it: up to its last "/". The
// backslash or colon of a DOS-style argument is part of a name here.
std::string system_directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

bool settle_log_path(log_place* place) {
  *place = named_log_place();
  std::string path = log_path(*place);
  bool followed = false;
  for (int links = 0;; ++links) {
    std::string target;
    const link_kind kind = io->read_link(path.c_str(), &target);
    if (kind == link_kind::not_a_link) break;
    if (kind == link_kind::unknown || links == most_links || target.empty()) return false;
    path = target[0] == '/' ? target : system_directory(path) + target;
    followed = true;
  }
  if (!followed) return true;
  place->directory = system_directory(path);
  place->name = path.substr(place->directory.size());
  return true;
}

namespace {

// The log as read, open and locked from its opening to the run's last look, and
// the new log, open and locked until the names are durable; kept here so that a
// harness that ends a run on the way can give them back.
int log_handle = -1;
int new_log_handle = -1;

// The three names of the run, and their directory.
struct run_names {
  std::string directory;
  std::string log;
  std::string temporary;
  std::string backup;
};

// On the way without unnamed files, the log's text as read, and whether the
// file system is known to move a file's time with a write. Where it is not (FAT
// through FUSE keeps no time on a write, and gives a file renamed onto the run's
// placeholder the placeholder's time), a file's time tells nothing of a write
// held on the log, and only its bytes do.
bool printed = false;
text_print read_print;
bool times_tell = false;

enum class as_read_answer : uint8_t { same, changed, unknown };

// Whether the file under path is still exactly the log as read: the same file of
// the same size and time; where the log's text was printed and the time cannot
// tell (or differs: a rename may have set it), the same text as read.
as_read_answer look_as_read(const std::string& path, const file_stamp& as_read) {
  file_stamp now;
  const name_kind kind = io->look(path.c_str(), &now);
  if (kind == name_kind::unknown) return as_read_answer::unknown;
  if (kind != name_kind::regular) return as_read_answer::changed;
  if (!printed) return same_file_unchanged(as_read, now) ? as_read_answer::same : as_read_answer::changed;
  const auto same_size_file = [&](const file_stamp& s) {
    return same_file(s, as_read) && s.size == as_read.size;
  };
  if (!same_size_file(now)) return as_read_answer::changed;
  if (times_tell && same_modification_time(as_read.modified_ns, now.modified_ns)) return as_read_answer::same;
  file_stamp opened;
  text_print print;
  if (!print_text(path.c_str(), &opened, &print)) return as_read_answer::unknown;
  if (!same_size_file(opened) || print != read_print) return as_read_answer::changed;
  // The text was read from the file under the name then: one more look, so that
  // a write while it was read, or since, shows before the caller goes on (to a
  // delete of the file, it may be).
  file_stamp last;
  const name_kind again = io->look(path.c_str(), &last);
  if (again == name_kind::unknown) return as_read_answer::unknown;
  return again == name_kind::regular && same_size_file(last) && same_modification_time(now.modified_ns, last.modified_ns)
             ? as_read_answer::same
             : as_read_answer::changed;
}

// The same, where the run cannot tell and stops (code 10) when the question fails.
bool still_log_as_read(const std::string& path, const file_stamp& as_read) {
  const as_read_answer answer = look_as_read(path, as_read);
  if (answer == as_read_answer::unknown) fail(code::disk_io);
  return answer == as_read_answer::same;
}

// The log's text printed right after the read, on the way without unnamed files:
// the file under the log's name must still be the log as read, by its stamp.
void print_log_as_read(const std::string& path, const file_stamp& as_read) {
  file_stamp opened;
  if (!print_text(path.c_str(), &opened, &read_print)) fail(code::disk_io);
  if (!same_file_unchanged(as_read, opened)) fail(code::file_node_inconsistency);
  printed = true;
  times_tell = false;
}

// The log takes the temporary name, which never replaces a file, so that a
// temporary file left by an earlier run stops the run here with nothing changed.
// The file that went is then checked to be the log as read: a second run that
// read the log before a first one took it, and went on where the system offers
// no lock or after the first had ended, finds the first one's new log under the
// name; another program may have put a file of its own there. That file goes
// back under the log's name, never replacing one, and the run ends with code 5
// (10 when the check could not be made).
void take_temporary_name(const run_names& names, const file_stamp& as_read) {
  if (!io->rename_noreplace(names.log.c_str(), names.temporary.c_str())) fail(code::disk_io);
  const as_read_answer answer = look_as_read(names.temporary, as_read);
  if (answer == as_read_answer::same) return;
  (void)io->rename_noreplace(names.temporary.c_str(), names.log.c_str());
  fail(answer == as_read_answer::unknown ? code::disk_io : code::file_node_inconsistency);
}

// The unnamed new log takes the log's name, never replacing a file. A name taken
// since the log left it is another program's file (an editor's save, a shell's
// ">>"): both files stay, and the run ends with code 5. Any other failure puts
// the log as read back under its name, changing nothing (code 10).
void name_new_log(const run_names& names) {
  if (io->link_unnamed(new_log_handle, names.log.c_str())) return;
  if (name_taken(names.log.c_str())) fail(code::file_node_inconsistency);
  (void)io->rename_noreplace(names.temporary.c_str(), names.log.c_str());
  fail(code::disk_io);
}

// The way out of a rewrite under the log's name that fails (a full disk, a
// failed write or sync): every failure ends the process through end_process;
// while the rewrite runs, that way first frees the log's name of the partial new
// log, when it holds nothing but the run's own bytes, and puts the log as read
// back under it, never replacing a file, so that the failure changes nothing.
// Where the name holds anything else, both files stay.
end_process_fn way_out_beside_rewrite = nullptr;
const run_names* rewriting_names = nullptr;

void put_log_back_and_end(int status) {
  end_process_hook = way_out_beside_rewrite;
  if (clear_unfinished_rewrite(rewriting_names->log.c_str()))
    (void)io->rename_noreplace(rewriting_names->temporary.c_str(), rewriting_names->log.c_str());
  end_process(status);
}

int rewrite_under_log_name(const run_names& names, const file_stamp& as_read, const column_layout* write_layout) {
  way_out_beside_rewrite = end_process_hook;
  rewriting_names = &names;
  end_process_hook = put_log_back_and_end;
  const int handle = rewrite_log(names.temporary.c_str(), names.log.c_str(), as_read, write_layout);
  end_process_hook = way_out_beside_rewrite;
  times_tell = rewrite_moved_time();
  return handle;
}

// What each sync of a run guarantees, on a file system with a journal and on one
// without (ext2, ext4 without a journal), where nothing is ordered but by syncs:
// - The copy's thread syncs what the system copied as soon as the copy ends,
//   while the letters are allocated, its error ending the run: the bulk of the
//   new log is on disk off the critical path.
// - finish_new_log (or the rewrite) syncs the new log once every letter is in
//   it: it is whole and on disk before any name changes, so that wherever it
//   takes a name, it is whole there.
// - After the renames, the new log is synced once more: the link gave it a link
//   count that, without a journal, lives in its inode only, and a name whose file
//   shows no link is cleared by fsck after a power cut; this sync makes the count
//   durable with the name. On a journalled file system it commits the renames and
//   the link, so that the directory sync after it finds little left to do. The
//   way without unnamed files created the new log with its name and synced it
//   then.
// - One checked directory sync makes the names durable: on a first run after the
//   pre-run copy took the backup name, since until then no file was deleted and a
//   power cut leaves the log as read under one of the three names whichever of
//   the renames reached the disk; on a later run before the pre-run copy is
//   deleted, so that the new log's name is on disk before the only other record
//   of the log as read goes. No sync follows the delete: if it is lost, the
//   pre-run copy is back under the temporary name, where the log as read may
//   always stand after a later run.
// Where the two needs meet, the log's safety decides: the new log's sync after
// the link costs a sync of one inode, and without it a power cut on a file system
// without a journal can lose the new log after a reported success, or, on a
// later run, the log as read with it.
void make_names_durable(const run_names& names, bool unnamed) {
  if (unnamed && !io->sync(new_log_handle)) fail(code::disk_io);
  const bool names_synced = io->sync_directory(names.directory.c_str(), new_log_handle);
  const int handle = new_log_handle;
  new_log_handle = -1;
  const bool closed = give_up_run_lock(handle);
  if (!names_synced || !closed) fail(code::disk_io);
}

// The log as read is closed, and its lock given up, right before the run's last
// look at it: nothing a second run could do with it from then on changes a name
// this run still needs, and a file deleted while open would linger on some
// network file systems.
void close_log() {
  const int handle = log_handle;
  log_handle = -1;
  if (handle >= 0) (void)give_up_run_lock(handle);
}

}  // namespace

int run() {
  // A log named like a backup would be its own backup: the pre-run copy could not
  // take the name the new log holds, and would be deleted. So would a log that is
  // a link to a file so named.
  if (is_backup_name(settings.file_name)) fail(code::file_name);
  log_place place;
  if (!settle_log_path(&place)) fail(code::file_missing);
  if (is_backup_name(place.name)) fail(code::file_name);
  reset_tables();
  printed = false;
  const run_names names{place.directory, log_path(place), join_path(place, temporary_name),
                        join_path(place, backup_name(place.name))};
  // The words of a failure name the files the run works on: those beside the
  // file a link led to.
  failure_scene.log = names.log;
  failure_scene.temporary = names.temporary;
  failure_scene.backup = names.backup;
  failure_scene.leftover = [place] { return leftover_words(place, look_at_leftover(place)); };
  file_stamp as_read;
  const column_layout* layout_at_end = nullptr;
  log_handle = read_log_for_run(names.log.c_str(), names.temporary.c_str(), &as_read, &layout_at_end);
  allocate_all();

  const bool unnamed = making_new_log();
  if (unnamed) {
    // The new log is whole and on disk before any name changes, so a full disk
    // or a failed write has changed nothing.
    new_log_handle = finish_new_log();
    failure_scene.step = run_step::renaming;
    take_temporary_name(names, as_read);
    failure_scene.step = run_step::replacing;
    name_new_log(names);
  } else {
    print_log_as_read(names.log, as_read);
    failure_scene.step = run_step::renaming;
    take_temporary_name(names, as_read);
    failure_scene.step = run_step::replacing;
    new_log_handle = rewrite_under_log_name(names, as_read, layout_at_end);
  }
  failure_scene.step = run_step::keeping_backup;

  // The pre-run copy becomes the backup; when a backup exists already, the copy is
  // deleted. Only then: when the rename fails for any other reason, or something
  // other than a regular file holds the backup name, the copy is the one record of
  // the log as it was and stays under the temporary name.
  if (!still_log_as_read(names.temporary, as_read)) fail(code::file_node_inconsistency);
  if (io->rename_noreplace(names.temporary.c_str(), names.backup.c_str())) {
    make_names_durable(names, unnamed);
    // The run's last look: a program that held the log open and wrote to it up to
    // here wrote to the backup. Then the backup is not the log as it was, and goes
    // back under the temporary name beside the new log (code 5; 10 when the look
    // failed). A write after this look is one after the run.
    close_log();
    const as_read_answer answer = look_as_read(names.backup, as_read);
    if (answer == as_read_answer::same) return 0;
    (void)io->rename_noreplace(names.backup.c_str(), names.temporary.c_str());
    fail(answer == as_read_answer::unknown ? code::disk_io : code::file_node_inconsistency);
  }
  file_stamp backup_stamp;
  const bool backup_kept = io->look(names.backup.c_str(), &backup_stamp) == name_kind::regular;
  make_names_durable(names, unnamed);
  if (!backup_kept) {
    close_log();
    say_on_terminal(kept_copy_words(failure_scene));
    return 255;
  }
  close_log();
  if (!still_log_as_read(names.temporary, as_read)) fail(code::file_node_inconsistency);
  if (io->remove(names.temporary.c_str())) return 0;
  say_on_terminal(kept_copy_words(failure_scene));
  return 255;
}

void release_run() {
  if (end_process_hook == put_log_back_and_end) end_process_hook = way_out_beside_rewrite;
  if (new_log_handle >= 0) (void)give_up_run_lock(new_log_handle);
  new_log_handle = -1;
  // The new log first: a copy still running reads the log's handle.
  drop_new_log();
  close_log();
  drop_log_reading();
  drop_rewrite();
  reset_tables();
  release_entries();
}
