// Another program at work at exactly one step of a run, for every step in turn: a
// second run on the same log or on another log of the same directory, and a
// program that writes to the log, by its name or through a handle it opened
// before the run. The fault shim runs the other program to its end just before
// the chosen call of the run, so every interleaving is tried, and the same way
// every time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>

#include "faults/fat_image.h"
#include "faults/log_bytes.h"
#include "faults/shim.h"
#include "support/process.h"
#include "support/table_code.h"

namespace {

using test_support::read_file;
using test_support::scratch_dir;
using test_support::write_file;

const std::string missing = "<missing>";

using faults::platform;

// How the platform's calls behave: all present, or neither no-replace renames nor
// hard links, where the exclusive create takes the temporary name, with or
// without unnamed files; and each without advisory locks (ENOLCK), where the
// check of the file under the temporary name alone keeps a second run from
// taking another's new log for the log.
const platform platforms[] = {
    {"renameat2", ""},
    {"rename", "renameat2:22,link:1"},
    {"rename, no unnamed files", "renameat2:22,link:1,open_tmpfile:95"},
    {"renameat2, no locks", "flock:37"},
    {"rename, no unnamed files, no locks", "renameat2:22,link:1,open_tmpfile:95,flock:37"},
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The shell command of a second run of the program on log, under the shim with
// the platform's refusals, its exit status into status_file, its standard error
// into err_file.
std::string second_run(const platform& p, const std::string& log, const std::string& status_file,
                       const std::string& err_file = "/dev/null") {
  const char* exe = std::getenv("LETSEL_EXE");
  return "LD_PRELOAD=" + quoted(LETSEL_FAULT_SHIM) + " LETSEL_FAULT_ALWAYS=" + quoted(p.always) + " LC_ALL=C " +
         quoted(exe != nullptr ? exe : "letsel") + " " + log + " >/dev/null 2>" + quoted(err_file) + "; echo $? >" +
         quoted(status_file);
}

// Another program that holds a file open: script, run in dir, opens it, says so
// through the FIFO ready, and goes on as it says; started once it has said so.
test_support::started_program start_holder(const std::string& script, const std::string& dir,
                                           const std::string& ready) {
  test_support::started_program holder =
      test_support::start_program({"/bin/sh", "-c", script}, test_support::in_dir(dir));
  const int r = open(ready.c_str(), O_RDONLY);
  char c;
  EXPECT_EQ(read(r, &c, 1), 1);
  close(r);
  return holder;
}

struct call_record {
  std::string call;
  std::string file;
};

// The main thread's calls, which the hooks and pauses number; those of the copy's
// thread ("t" and their own number) are left out.
std::vector<call_record> read_trace(const std::string& path) {
  std::vector<call_record> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == 't') continue;
    std::istringstream words(line);
    long number;
    call_record c;
    words >> number >> c.call >> c.file;
    calls.push_back(c);
  }
  return calls;
}

test_support::run_result run_with(const std::string& dir, const std::string& log,
                              const std::map<std::string, std::string>& knobs) {
  test_support::run_options o;
  o.directory = dir;
  o.env = faults::shim_env(knobs);
  return test_support::run_letsel({log}, o);
}

// The calls of a clean run on a fresh copy of the directory that prepare makes.
std::vector<call_record> calibrate(const platform& p, const std::string& dir, const std::string& trace,
                                   const std::function<void()>& prepare) {
  prepare();
  std::remove(trace.c_str());
  std::map<std::string, std::string> knobs{{"LETSEL_FAULT_TRACE", trace}};
  if (p.always[0] != '\0') knobs["LETSEL_FAULT_ALWAYS"] = p.always;
  EXPECT_EQ(run_with(dir, faults::log_name, knobs).status, 0);
  return read_trace(trace);
}

void clear(const std::string& dir) {
  for (const std::string& name : test_support::list_dir(dir)) std::remove((dir + "/" + name).c_str());
}

// Starts command (a second run) in dir to be held at its call step, and waits
// until it is held there, on the FIFOs fifo + ".paused" and ".resume".
test_support::started_program start_held_at(size_t step, const std::string& fifo, const std::string& command,
                                            const std::string& dir) {
  const std::string held =
      "LETSEL_FAULT_PAUSE_AT=" + std::to_string(step) + " LETSEL_FAULT_PAUSE=" + quoted(fifo) + " " + command;
  test_support::started_program second =
      test_support::start_program({"/bin/sh", "-c", held}, test_support::in_dir(dir));
  const int paused = open((fifo + ".paused").c_str(), O_RDONLY);
  char c;
  EXPECT_EQ(read(paused, &c, 1), 1) << "the second run is held at step " << step;
  close(paused);
  return second;
}

// The directory as a run finds it: the log as read alone, or, for a later run,
// beside the backup of an earlier one.
const std::string older_backup = "an older backup\r\n";
void set_up_log(const std::string& dir, const std::string& log, bool later_run) {
  clear(dir);
  write_file(dir + "/" + faults::log_name, log);
  if (later_run) write_file(dir + "/" + faults::backup_name, older_backup);
}

class Interleaving : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!faults::shim_available()) GTEST_SKIP() << "the fault shim cannot take part in this build";
  }
};

// Two runs on one log, the second at every step of the first: the log as read is
// always under one of the names (or, after a later run, lettered under the log's
// own), no name holds anything but the log as read, a
// rewrite of it, or an older backup, and the older backup stays.
TEST_F(Interleaving, TwoRunsOnOneLogNeverLoseTheLogAsRead) {
  scratch_dir work;
  const std::string pre_run = faults::sample_log(30, 4);
  const std::string& old_backup = older_backup;
  int trials = 0, second_stopped = 0;
  for (const platform& p : platforms) {
    for (const bool later_run : {false, true}) {
      scratch_dir dir;
      const auto prepare = [&] { set_up_log(dir.path, pre_run, later_run); };
      const auto trace = calibrate(p, dir.path, work.file("trace"), prepare);
      ASSERT_GT(trace.size(), 10u);
      const std::string rewritten = read_file(dir.file(faults::log_name));
      for (size_t n = 1; n <= trace.size(); ++n) {
        prepare();
        const std::string status_file = work.file("second");
        std::remove(status_file.c_str());
        std::map<std::string, std::string> knobs{{"LETSEL_FAULT_HOOK_AT", std::to_string(n)},
                                                 {"LETSEL_FAULT_HOOK", second_run(p, faults::log_name, status_file)}};
        if (p.always[0] != '\0') knobs["LETSEL_FAULT_ALWAYS"] = p.always;
        const auto first = run_with(dir.path, faults::log_name, knobs);
        const faults::dir_state state = faults::read_state(dir.path);
        const std::string what = std::string(p.name) + (later_run ? ", later run" : ", first run") +
                                 ", second run before call " + std::to_string(n) + " (" + trace[n - 1].call + " " +
                                 trace[n - 1].file + "): " + faults::describe(state, pre_run, rewritten);
        ++trials;
        const int second = std::atoi(read_file(status_file).c_str());
        second_stopped += second != 0;
        EXPECT_TRUE(first.status == 0 || first.status == 1) << what << " " << first.err;
        EXPECT_TRUE(second == 0 || second == 1) << what;
        EXPECT_FALSE(state.other_files) << what;
        // A later run that completes keeps no copy of its own: there its rewrite
        // under the log's name is the log as read, lettered.
        EXPECT_TRUE(state.log == pre_run || state.temporary == pre_run || state.backup == pre_run ||
                    (later_run && state.log == rewritten))
            << what;
        for (const std::string* bytes : {&state.log, &state.temporary})
          EXPECT_TRUE(*bytes == missing || *bytes == pre_run || *bytes == rewritten) << what;
        // The temporary name holds nothing but the log as read: a second run never
        // leaves another's new log there, which would stop every later run.
        EXPECT_TRUE(state.temporary == missing || state.temporary == pre_run) << what;
        EXPECT_EQ(state.backup, later_run ? old_backup : (state.backup == missing ? missing : pre_run)) << what;
        if (first.status == 0 && second == 0) {
          EXPECT_EQ(state.temporary, missing) << what;
        }
      }
    }
  }
  EXPECT_GT(second_stopped, 0) << "no second run ever met the first one's lock";
  std::printf("%d interleavings of two runs\n", trials);
}

// Two runs on one log with their steps interleaved both ways: the second run is
// held before its step m, the first runs to its step n, then the second runs to
// its end, then the first. The second is held at every step up to a few past the
// first rename, where the lock is taken, and the first runs to every step up to
// the writing of its new log: among them the interleavings in which a test for a
// free name followed by a plain rename lets both runs through, and the second
// renames the first one's new log over its pre-run copy.
TEST_F(Interleaving, TwoRunsHeldAtAnyPairOfStepsNeverBothTakeTheLock) {
  scratch_dir work;
  const std::string pre_run = faults::sample_log(30, 4);
  const std::string fifo = work.file("second");
  for (const char* suffix : {".paused", ".resume", ".finished"})
    ASSERT_EQ(mkfifo((fifo + suffix).c_str(), 0600), 0);
  int trials = 0, both_completed = 0;
  for (const platform& p : platforms) {
    scratch_dir dir;
    const auto prepare = [&] {
      clear(dir.path);
      write_file(dir.file(faults::log_name), pre_run);
    };
    const auto trace = calibrate(p, dir.path, work.file("trace"), prepare);
    const std::string rewritten = read_file(dir.file(faults::log_name));
    size_t lock_step = 0;
    for (size_t i = 0; i < trace.size() && lock_step == 0; ++i)
      if (trace[i].file == faults::log_name && (trace[i].call == "rename" || trace[i].call == "renameat2"))
        lock_step = i + 1;
    ASSERT_GT(lock_step, 0u);
    // The last call that takes the lock: the plain rename after the exclusive
    // create, or the no-replace rename itself.
    size_t last = lock_step;
    for (size_t i = lock_step; i < trace.size(); ++i)
      if (trace[i].file == faults::log_name && trace[i].call == "rename") last = i + 1;
    // The first run goes on up to the first write of its new log under the log's
    // name, or the link that gives its unnamed new log that name, which a second
    // run let through would take for the log.
    size_t named = last;
    while (named < trace.size() && trace[named - 1].call != "write" && trace[named - 1].call != "linkat") ++named;
    // A step that repeats the one before it (the letters written one by one, say)
    // meets the other run no differently.
    const auto repeats = [&](size_t step) {
      return step >= 2 && trace[step - 1].call == trace[step - 2].call && trace[step - 1].file == trace[step - 2].file;
    };
    // Until a few steps before the lock a run has changed nothing another could
    // see (it reads, and makes its new log unnamed): of those steps only the
    // first is tried.
    const size_t near = lock_step > 4 ? lock_step - 4 : 1;
    const auto tried = [&](size_t step) { return step == 1 || (step >= near && !repeats(step)); };
    for (size_t m = 1; m <= std::min(last + 2, trace.size()); ++m) {
      if (!tried(m)) continue;
      for (size_t n = 1; n <= std::min(named + 1, trace.size()); ++n) {
        if (!tried(n)) continue;
        prepare();
        const std::string marker = work.file("resumed");
        std::remove(marker.c_str());
        const std::string status_file = work.file("second.status");
        std::remove(status_file.c_str());
        // The second run is held at its step m.
        test_support::started_program second = start_held_at(
            m, fifo, second_run(p, faults::log_name, status_file) + "; echo >" + quoted(fifo + ".finished"), dir.path);
        const std::string hook = "touch " + quoted(marker) + "; echo >" + quoted(fifo + ".resume") + "; cat " +
                                 quoted(fifo + ".finished") + " >/dev/null";
        std::map<std::string, std::string> knobs{{"LETSEL_FAULT_HOOK_AT", std::to_string(n)},
                                                 {"LETSEL_FAULT_HOOK", hook}};
        if (p.always[0] != '\0') knobs["LETSEL_FAULT_ALWAYS"] = p.always;
        const auto first = run_with(dir.path, faults::log_name, knobs);
        if (!test_support::file_exists(marker)) {
          // The first run stopped before its step n: the second goes on now.
          const int resume = open((fifo + ".resume").c_str(), O_WRONLY);
          (void)!write(resume, "r", 1);
          close(resume);
          const int finished = open((fifo + ".finished").c_str(), O_RDONLY);
          char c;
          while (read(finished, &c, 1) > 0) {}
          close(finished);
        }
        (void)test_support::finish(second);
        ++trials;
        const int second_status = std::atoi(read_file(status_file).c_str());
        const faults::dir_state state = faults::read_state(dir.path);
        const std::string what = std::string(p.name) + ", second run held before its call " + std::to_string(m) +
                                 " (" + trace[m - 1].call + " " + trace[m - 1].file + "), first before its call " +
                                 std::to_string(n) + " (" + trace[n - 1].call + " " + trace[n - 1].file +
                                 "): " + faults::describe(state, pre_run, rewritten);
        EXPECT_FALSE(state.other_files) << what;
        EXPECT_TRUE(state.log == pre_run || state.temporary == pre_run || state.backup == pre_run) << what;
        EXPECT_TRUE(state.backup == missing || state.backup == pre_run) << what;
        for (const std::string* bytes : {&state.log, &state.temporary})
          EXPECT_TRUE(*bytes == missing || *bytes == pre_run || *bytes == rewritten) << what;
        EXPECT_TRUE(state.temporary == missing || state.temporary == pre_run) << what;
        // Of two runs at once, the second stops with code 10 (or, where it finds no
        // log at all, 11) before it changes a name, or runs after the first.
        EXPECT_TRUE(first.status == 0 || second_status == 0 || state.temporary == missing) << what;
        EXPECT_TRUE(first.status == 0 || first.status == 1) << what;
        EXPECT_TRUE(second_status == 0 || second_status == 1) << what;
        both_completed += first.status == 0 && second_status == 0;
      }
    }
  }
  std::printf("%d interleavings of two held runs, %d with both runs completed\n", trials, both_completed);
}

// Of two runs at once on a file system with locks, the second ends with code 10
// whatever the moment, and the first completes: a second run started before any
// step of the first (one that finds the log away under the temporary name
// included), and one that opened the log and is held right before it takes the
// lock while the first runs to its end, so that it locks the first one's pre-run
// copy.
TEST_F(Interleaving, TheSecondOfTwoRunsAtOnceEndsWithCode10) {
  scratch_dir work;
  const std::string pre_run = faults::sample_log(30, 4);
  const std::string fifo = work.file("second");
  for (const char* suffix : {".paused", ".resume"}) ASSERT_EQ(mkfifo((fifo + suffix).c_str(), 0600), 0);
  const std::string status_file = work.file("second.status"), err_file = work.file("second.err");
  const auto second_run_told = [&](const platform& p) {
    return second_run(p, faults::log_name, status_file, err_file);
  };
  int trials = 0;
  for (const platform& p : platforms) {
    if (std::string(p.always).find("flock") != std::string::npos) continue;
    for (const bool later_run : {false, true}) {
      scratch_dir dir;
      const auto prepare = [&] {
        set_up_log(dir.path, pre_run, later_run);
        std::remove(status_file.c_str());
        std::remove(err_file.c_str());
      };
      const auto trace = calibrate(p, dir.path, work.file("trace"), prepare);
      const faults::dir_state completed = faults::read_state(dir.path);
      // The first run holds its locks from the one on the log to the close of the
      // log as read, its last close of a file opened under the log's name, right
      // before its last look; the new log's lock it gives up just before, as the
      // names are durable, and a run that starts from then on runs on the
      // finished log.
      size_t lock_at = 0, released_at = trace.size();
      for (size_t i = 0; i < trace.size(); ++i) {
        if (lock_at == 0 && trace[i].call == "flock") lock_at = i + 1;
        if (trace[i].call == "close" && trace[i].file == faults::log_name) released_at = i + 1;
      }
      ASSERT_GT(lock_at, 0u);
      for (size_t n = lock_at + 1; n < released_at; ++n) {
        prepare();
        const std::map<std::string, std::string> knobs{{"LETSEL_FAULT_HOOK_AT", std::to_string(n)},
                                                       {"LETSEL_FAULT_HOOK", second_run_told(p)}};
        std::map<std::string, std::string> all = knobs;
        if (p.always[0] != '\0') all["LETSEL_FAULT_ALWAYS"] = p.always;
        const auto first = run_with(dir.path, faults::log_name, all);
        ++trials;
        const std::string what = std::string(p.name) + (later_run ? ", later run" : ", first run") +
                                 ", second run before call " + std::to_string(n) + " (" + trace[n - 1].call + " " +
                                 trace[n - 1].file + ")";
        EXPECT_EQ(first.status, 0) << what << " " << first.err;
        EXPECT_EQ(read_file(status_file), "1\n") << what;
        EXPECT_EQ(test_support::table_code(read_file(err_file)), 10) << what << " " << read_file(err_file);
        EXPECT_EQ(faults::read_state(dir.path), completed) << what;
      }
      // Held after its open, right before its lock, while the first runs to its end.
      prepare();
      test_support::started_program second = start_held_at(lock_at, fifo, second_run_told(p), dir.path);
      std::map<std::string, std::string> knobs;
      if (p.always[0] != '\0') knobs["LETSEL_FAULT_ALWAYS"] = p.always;
      const auto first = run_with(dir.path, faults::log_name, knobs);
      const int resume = open((fifo + ".resume").c_str(), O_WRONLY);
      (void)!write(resume, "r", 1);
      close(resume);
      (void)test_support::finish(second);
      ++trials;
      const std::string what = std::string(p.name) + (later_run ? ", later run" : ", first run") +
                               ", second run held before its lock";
      EXPECT_EQ(first.status, 0) << what << " " << first.err;
      EXPECT_EQ(read_file(status_file), "1\n") << what;
      EXPECT_EQ(test_support::table_code(read_file(err_file)), 10) << what << " " << read_file(err_file);
      EXPECT_EQ(faults::read_state(dir.path), completed) << what;
    }
  }
  std::printf("%d runs with a second at once\n", trials);
}

// Two logs of one directory share the temporary name: a run on the other log at
// every step of a run on the first keeps both logs' bytes and files each backup
// under its own log's backup name only.
TEST_F(Interleaving, RunsOnTwoLogsOfOneDirectoryKeepBothLogs) {
  scratch_dir work;
  const std::string pre_run = faults::sample_log(30, 4);
  const std::string other_pre_run = faults::sample_log(25, 9);
  const char* const other = "OTHER.TXT";
  const char* const other_backup = "$THER.TXT";
  int trials = 0;
  for (const platform& p : platforms) {
    scratch_dir dir;
    const auto prepare = [&] {
      clear(dir.path);
      write_file(dir.file(faults::log_name), pre_run);
      write_file(dir.file(other), other_pre_run);
    };
    const auto trace = calibrate(p, dir.path, work.file("trace"), prepare);
    for (size_t n = 1; n <= trace.size(); ++n) {
      prepare();
      const std::string status_file = work.file("second");
      std::map<std::string, std::string> knobs{{"LETSEL_FAULT_HOOK_AT", std::to_string(n)},
                                               {"LETSEL_FAULT_HOOK", second_run(p, other, status_file)}};
      if (p.always[0] != '\0') knobs["LETSEL_FAULT_ALWAYS"] = p.always;
      const auto first = run_with(dir.path, faults::log_name, knobs);
      ++trials;
      const std::string what = std::string(p.name) + ", run on " + other + " before call " + std::to_string(n) +
                               " (" + trace[n - 1].call + " " + trace[n - 1].file + ")";
      EXPECT_TRUE(first.status == 0 || first.status == 1) << what << " " << first.err;
      const std::string log = read_file(dir.file(faults::log_name));
      const std::string other_log = read_file(dir.file(other));
      const std::string temporary = read_file(dir.file(faults::temporary_name));
      const std::string backup = read_file(dir.file(faults::backup_name));
      const std::string backup_of_other = read_file(dir.file(other_backup));
      EXPECT_TRUE(backup == missing || backup == pre_run) << what;
      EXPECT_TRUE(backup_of_other == missing || backup_of_other == other_pre_run) << what;
      EXPECT_TRUE(log == pre_run || temporary == pre_run || backup == pre_run) << what;
      EXPECT_TRUE(other_log == other_pre_run || temporary == other_pre_run || backup_of_other == other_pre_run)
          << what;
      for (const std::string& name : test_support::list_dir(dir.path))
        EXPECT_TRUE(name == faults::log_name || name == other || name == faults::temporary_name ||
                    name == faults::backup_name || name == other_backup)
            << what << ": " << name;
    }
  }
  std::printf("%d interleavings of runs on two logs\n", trials);
}

// A line that another program writes at any step of a run is under one of the
// names afterwards; a run ends with status 0 only with the line in the new log or
// in the backup, and otherwise with code 5 (the log changed) or 10 (the name the
// new log needs was taken by the other program), keeping the log as read. The
// other program writes by the log's name (a shell's ">>"), or through a handle it
// opened before the run, synchronised by two FIFOs: it writes when the hook
// signals it and signals back when it is done.
TEST_F(Interleaving, ALineWrittenDuringTheRunIsNeverLost) {
  scratch_dir work;
  const std::string pre_run = faults::sample_log(30, 4);
  const std::string line = "m written by another program\r\n";
  const std::string go = work.file("go"), done = work.file("done"), ready = work.file("ready");
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(done.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
  write_file(work.file("line"), line);
  int code_5 = 0, trials = 0;
  for (const platform& p : platforms) {
    for (const bool later_run : {false, true}) {
      for (const bool held_open : {false, true}) {
        scratch_dir dir;
        const auto prepare = [&] { set_up_log(dir.path, pre_run, later_run); };
        const auto trace = calibrate(p, dir.path, work.file("trace"), prepare);
        // The delete of the pre-run copy: a write through a held handle from the
        // moment after the last check on is out of any program's reach, as no
        // call deletes a file only while it is unchanged.
        size_t delete_at = trace.size() + 1;
        for (size_t i = 0; i < trace.size(); ++i)
          if (trace[i].call == "unlink" && trace[i].file == faults::temporary_name) delete_at = i + 1;
        for (size_t n = 1; n <= trace.size(); ++n) {
          if (held_open && n >= delete_at) continue;
          prepare();
          test_support::started_program holder;
          std::string hook;
          if (held_open) {
            // It opens the log before the run, says so, and writes through that
            // handle when the hook tells it to.
            const std::string script = "exec 3>>" + quoted(faults::log_name) + " && echo r >" + quoted(ready) +
                                       " && read x <" + quoted(go) + " && cat " + quoted(work.file("line")) +
                                       " >&3 && echo d >" + quoted(done);
            holder = start_holder(script, dir.path, ready);
            hook = "echo >" + quoted(go) + "; cat " + quoted(done) + " >/dev/null";
          } else {
            hook = "cat " + quoted(work.file("line")) + " >>" + faults::log_name;
          }
          std::map<std::string, std::string> knobs{{"LETSEL_FAULT_HOOK_AT", std::to_string(n)},
                                                   {"LETSEL_FAULT_HOOK", hook}};
          if (p.always[0] != '\0') knobs["LETSEL_FAULT_ALWAYS"] = p.always;
          const auto r = run_with(dir.path, faults::log_name, knobs);
          if (holder.running != nullptr) (void)test_support::stop(holder);
          ++trials;
          const faults::dir_state state = faults::read_state(dir.path);
          const std::string what = std::string(p.name) + (later_run ? ", later run" : ", first run") +
                                   (held_open ? ", held open" : ", by name") + ", written before call " +
                                   std::to_string(n) + " (" + trace[n - 1].call + " " + trace[n - 1].file + ")";
          const auto has_line = [&](const std::string& bytes) { return bytes.find(line) != std::string::npos; };
          EXPECT_TRUE(has_line(state.log) || has_line(state.temporary) || has_line(state.backup)) << what;
          if (r.status == 0) {
            EXPECT_EQ(state.temporary, missing) << what;
            EXPECT_TRUE(has_line(state.log) || has_line(state.backup)) << what;
            // The backup of a first run is the log as it was before the run: it
            // holds the line only when the log as read did, and then the new log
            // does too.
            if (!later_run) {
              EXPECT_TRUE(state.backup == pre_run || has_line(state.log)) << what;
            }
          } else {
            EXPECT_EQ(r.status, 1) << what;
            const int code = test_support::table_code(r.err);
            code_5 += code == 5;
            EXPECT_TRUE(code == 5 || code == 10) << what << " " << r.err;
            EXPECT_TRUE(state.temporary == pre_run || state.temporary == pre_run + line ||
                        state.log == pre_run + line)
                << what;
          }
        }
      }
    }
  }
  EXPECT_GT(code_5, 0);
  std::printf("%d runs with another program writing\n", trials);
}

// On a real FAT file system through FUSE, which moves no time on a write and
// gives a file renamed onto the run's placeholder the placeholder's time, a
// program that holds the log open and overwrites one of its bytes, keeping its
// size, at any step of a run: the run ends with status 0 only where the new log
// holds the write too, or where it came after the run's last look; otherwise with
// code 5, the write under one of the names. A write through a held handle after
// the last check of a later run, before the delete, is out of any program's
// reach, as in the test above.
TEST_F(Interleaving, AHeldWriteOnFatIsSeenUpToTheLastLook) {
  scratch_dir work, mount_point;
  faults::fat_image fat;
  if (!faults::mount_fat(fat, work.path, mount_point.path, "32M", "-F 16")) GTEST_SKIP() << "no FAT image";
  const std::string pre_run = faults::sample_log(200, 8);
  // A digit of the first data line's time: the log stays a log.
  const size_t at = pre_run.find("0101 1200") + 1;
  ASSERT_NE(at, std::string::npos + 1);
  std::string written = pre_run;
  written[at] = '9';
  const std::string go = work.file("go"), done = work.file("done"), ready = work.file("ready");
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(done.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
  const platform fusefat{"fusefat", ""};
  int code_5 = 0, trials = 0;
  for (const bool later_run : {false, true}) {
    const std::string& dir = mount_point.path;
    const auto prepare = [&] {
      clear(dir);
      write_file(mount_point.file(faults::log_name), pre_run);
      if (later_run) write_file(mount_point.file(faults::backup_name), "an older backup\r\n");
    };
    const auto trace = calibrate(fusefat, dir, work.file("trace"), prepare);
    // The last look: the last read of the backup (first run) or of the pre-run
    // copy (later run), which finds the end of its bytes.
    const std::string last_looked = later_run ? faults::temporary_name : faults::backup_name;
    size_t last_read = 0, delete_at = trace.size() + 1;
    for (size_t i = 0; i < trace.size(); ++i) {
      if (trace[i].call == "read" && trace[i].file == last_looked) last_read = i + 1;
      if (trace[i].call == "unlink" && trace[i].file == faults::temporary_name) delete_at = i + 1;
    }
    ASSERT_GT(last_read, 0u);
    for (size_t n = 1; n <= trace.size() && n < delete_at; ++n) {
      prepare();
      ++trials;
      const std::string script = "exec 3<>" + quoted(faults::log_name) + " && echo r >" + quoted(ready) +
                                 " && read x <" + quoted(go) + " && dd bs=1 count=" + std::to_string(at) +
                                 " <&3 >/dev/null 2>&1 && printf 9 >&3 && echo d >" + quoted(done);
      test_support::started_program holder = start_holder(script, dir, ready);
      const std::map<std::string, std::string> knobs{
          {"LETSEL_FAULT_HOOK_AT", std::to_string(n)},
          {"LETSEL_FAULT_HOOK", "echo >" + quoted(go) + "; cat " + quoted(done) + " >/dev/null"}};
      const auto result = run_with(dir, faults::log_name, knobs);
      (void)test_support::stop(holder);
      const faults::dir_state state = faults::read_state(dir);
      const std::string what = std::string(later_run ? "later run" : "first run") + ", written before call " +
                               std::to_string(n) + " (" + trace[n - 1].call + " " + trace[n - 1].file + ")";
      if (result.status == 0) {
        EXPECT_TRUE(state.log.size() > at && (state.log[at] == '9' || n >= last_read)) << what;
        continue;
      }
      ++code_5;
      EXPECT_EQ(result.status, 1) << what;
      EXPECT_EQ(test_support::table_code(result.err), 5) << what << " " << result.err;
      EXPECT_TRUE(state.log == written || state.temporary == written || state.backup == written) << what;
    }
  }
  EXPECT_GT(code_5, 0);
  std::printf("%d trials, %d with code 5\n", trials, code_5);
}

// A name that another program takes while the log is away under the temporary
// name (an editor's save right then) is never replaced: the run ends with code 5,
// the other program's file under the log's name as it wrote it, the log as read
// under the temporary name, the backup as it was. The command that the dry run
// gives to put the log back refuses to replace that file too.
TEST_F(Interleaving, ANameThatAppearsIsNeverReplaced) {
  scratch_dir work;
  const std::string pre_run = faults::sample_log(30, 4);
  const std::string saved = "saved by an editor\n";
  write_file(work.file("saved"), saved);
  int trials = 0;
  for (const platform& p : platforms) {
    for (const bool later_run : {false, true}) {
      scratch_dir dir;
      const auto prepare = [&] { set_up_log(dir.path, pre_run, later_run); };
      const auto trace = calibrate(p, dir.path, work.file("trace"), prepare);
      // The step that gives the new log the log's name: the link of the unnamed
      // file, or the creation under the name, once the log is away under the
      // temporary name.
      size_t naming = 0;
      bool away = false;
      for (size_t i = 0; i < trace.size() && naming == 0; ++i) {
        if (trace[i].file == faults::temporary_name) away = true;
        if (away && trace[i].file == faults::log_name && (trace[i].call == "linkat" || trace[i].call == "open"))
          naming = i + 1;
      }
      ASSERT_GT(naming, 0u) << p.name;
      prepare();
      std::map<std::string, std::string> knobs{{"LETSEL_FAULT_HOOK_AT", std::to_string(naming)},
                                               {"LETSEL_FAULT_HOOK", "cp " + quoted(work.file("saved")) + " " +
                                                                         faults::log_name}};
      if (p.always[0] != '\0') knobs["LETSEL_FAULT_ALWAYS"] = p.always;
      const auto r = run_with(dir.path, faults::log_name, knobs);
      ++trials;
      const std::string what = std::string(p.name) + (later_run ? ", later run" : ", first run");
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(test_support::table_code(r.err), 5) << what << " " << r.err;
      const faults::dir_state state = faults::read_state(dir.path);
      EXPECT_EQ(state, (faults::dir_state{saved, pre_run, later_run ? older_backup : missing, false}))
          << what;
      // With the other program's file moved away, the dry run names the command
      // that puts the log as read back; should a file stand there again by then,
      // the command leaves it alone.
      ASSERT_EQ(std::rename(dir.file(faults::log_name).c_str(), dir.file("SAVED.TXT").c_str()), 0);
      test_support::run_options o = test_support::in_dir(dir.path);
      o.env = {{"LC_ALL", "C"}};
      const auto dry = test_support::run_letsel({faults::log_name, "--dry-run"}, o);
      const std::string marker = "to put the log back: ";
      const size_t at = dry.err.find(marker);
      ASSERT_NE(at, std::string::npos) << what << " " << dry.err;
      const std::string command = dry.err.substr(at + marker.size(), dry.err.find('\n', at) - at - marker.size());
      write_file(dir.file(faults::log_name), "written again\n");
      const std::string& where = dir.path;
      (void)!std::system(("cd " + quoted(where) + " && " + command + " 2>/dev/null").c_str());
      EXPECT_EQ(read_file(dir.file(faults::log_name)), "written again\n") << what << ": " << command;
      EXPECT_EQ(read_file(dir.file(faults::temporary_name)), pre_run) << what << ": " << command;
      std::remove(dir.file(faults::log_name).c_str());
      (void)!std::system(("cd " + quoted(where) + " && " + command).c_str());
      EXPECT_EQ(read_file(dir.file(faults::log_name)), pre_run) << what << ": " << command;
      EXPECT_EQ(read_file(dir.file(faults::temporary_name)), missing) << what << ": " << command;
    }
  }
  std::printf("%d runs with a name taken meanwhile\n", trials);
}

}  // namespace
