// Every file call of a run made to fail in turn, and the process killed before
// each one in turn, through the fault shim.
//
// A clean run under the shim lists the calls the program makes on its own files.
// Then each call of that list is failed, once per errno that it can really report,
// and each run must end as the error table and the run driver's file states say:
// exit status 1 with the table's message, the log as read intact under the log's
// name or the temporary name and the backup unchanged; or status 0 where the run
// survives the failure; or 255 where the pre-run copy could be neither kept nor
// deleted. Beside the failures: interrupted calls, short transfers, refused heap
// requests, and a SIGKILL before each call in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "faults/log_bytes.h"
#include "faults/shim.h"
#include "support/process.h"
#include "support/table_code.h"

namespace {

using faults::dir_state;
using test_support::scratch_dir;
using test_support::write_file;

const std::string missing = "<missing>";

using faults::platform;

// How the platform's calls behave: all present, or a file system without
// renameat2, or one without hard links either (an exclusive create of the target
// is then the lock), or one without unnamed files, or without the system's copy.
const platform platforms[] = {
    {"renameat2", ""},
    {"link", "renameat2:22"},
    {"rename", "renameat2:22,link:1"},
    {"no unnamed files", "open_tmpfile:95"},
    {"no copy by the system", "copy_file_range:18"},
};

// Every platform, with the log in the working directory and in one below it; and
// a log that takes several reads and writes. A log of LF line ends, which the
// converter makes the new log of where the system's copy would serve a CR LF
// one, on the platforms where it makes other calls than on the first (where the
// unnamed file cannot be made it never runs), and one that takes several of the
// converter's pieces.
struct setup {
  platform p;
  std::string where;
  int lines;
  bool lf = false;
};

std::vector<setup> setups() {
  std::vector<setup> all;
  for (const platform& p : platforms)
    for (const char* where : {"", "LOGS/"}) all.push_back({p, where, 12});
  all.push_back({platforms[0], "", 20000});
  for (const platform& p : {platforms[0], platforms[3]}) all.push_back({p, "", 12, true});
  all.push_back({platforms[0], "", 20000, true});
  return all;
}

// The sample log with LF line ends.
std::string lf_log(const std::string& crlf) {
  std::string out;
  for (char c : crlf)
    if (c != '\r') out += c;
  return out;
}

struct call_record {
  int number;
  std::string call;
  std::string file;
  std::string mode;     // "r" or "w" for calls on a descriptor, else empty
  bool thread = false;  // made by the thread of the system's copy, numbered on its own
};

std::vector<call_record> read_trace(const std::string& path) {
  std::vector<call_record> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    call_record c;
    if (!line.empty() && line[0] == 't') {
      c.thread = true;
      line.erase(0, 1);
    }
    std::istringstream words(line);
    words >> c.number >> c.call >> c.file >> c.mode;
    calls.push_back(c);
  }
  return calls;
}

std::string show(const call_record& c) {
  return (c.thread ? "t" : "") + std::to_string(c.number) + " " + c.call + " " + c.file + " " + c.mode;
}

// The knobs that fail or kill at call c.
std::string fault_knob(const call_record& c) { return c.thread ? "LETSEL_FAULT_THREAD_AT" : "LETSEL_FAULT_AT"; }
std::string kill_knob(const call_record& c) { return c.thread ? "LETSEL_FAULT_THREAD_KILL" : "LETSEL_FAULT_KILL"; }

// One sweep: a directory prepared for a first run or a later one, with the log
// in the program's working directory or in a directory below it.
struct sweep {
  explicit sweep(bool later, std::string in = "") : later_run(later), where(std::move(in)) {}
  bool later_run;
  std::string where;  // the directory part of the file-name argument
  std::string pre_run = faults::sample_log(12, 7);
  std::string old_backup = "an older backup\r\n";
  std::string rewritten;  // what a clean run writes under the log's name

  std::string argument() const { return where + faults::log_name; }
  // The log's directory below the working directory dir.
  std::string files(const std::string& dir) const { return dir + "/" + where; }
  void prepare(const std::string& dir) const {
    std::filesystem::create_directories(files(dir));
    for (const char* name : {faults::log_name, faults::temporary_name, faults::backup_name})
      std::remove((files(dir) + name).c_str());
    write_file(files(dir) + faults::log_name, pre_run);
    if (later_run) write_file(files(dir) + faults::backup_name, old_backup);
  }
  dir_state state(const std::string& dir) const { return faults::read_state(files(dir)); }
  dir_state before() const { return {pre_run, missing, later_run ? old_backup : missing, false}; }
  dir_state after() const { return {rewritten, missing, later_run ? old_backup : pre_run, false}; }
};

// What a run must end with when one call fails, and which files it leaves.
enum class leaves {
  untouched,  // every file as before the run
  log_kept,   // the log as read under the log's name or the temporary name (keeps_log)
  finished,   // every file as after a clean run, though the run reported a failure
};

struct outcome {
  int status;
  int code;  // the table code for status 1
  leaves files = leaves::log_kept;
};

bool is_rename(const call_record& c) { return c.call == "renameat2" || c.call == "link" || c.call == "rename"; }

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The outcome of failing call n of trace with err; the calls before it went
// through.
outcome expected(const std::vector<call_record>& trace, size_t n, const sweep& s, int err) {
  const call_record& c = trace[n];
  const bool later_run = s.later_run;
  const std::string log = s.where + faults::log_name, temporary = s.where + faults::temporary_name;
  const std::string backup = s.where + faults::backup_name;
  const auto index_of = [&](const auto& is) {
    return static_cast<size_t>(std::find_if(trace.begin(), trace.end(), is) - trace.begin());
  };
  // The first rename of the log, and the first attempt to rename the pre-run copy
  // to the backup name.
  const size_t first_rename = index_of([&](const call_record& r) { return is_rename(r) && r.file == log; });
  // The first step of renaming the pre-run copy to the backup name: the rename,
  // or the exclusive create of a placeholder under the backup name.
  size_t backup_rename = trace.size();
  for (size_t i = first_rename + 1; i < trace.size() && backup_rename == trace.size(); ++i)
    if ((is_rename(trace[i]) && trace[i].file == temporary) ||
        (trace[i].call == "open" && trace[i].mode == "w" && trace[i].file == backup))
      backup_rename = i;
  const outcome untouched{1, 10, leaves::untouched};
  // Which link the log takes: none is read, or a link that cannot be read ends
  // the run as a log that cannot be opened does.
  if (c.call == "readlink") return {1, 11, leaves::untouched};
  // The lock on the log as read: held by another run, it stops this one; where
  // the file system has none, the renames that never replace still guard. The
  // lock on the new log only keeps a second run off it: its answer is no matter.
  if (c.call == "flock") return err == EWOULDBLOCK && c.file == log && c.mode == "r" ? untouched : outcome{0, 0};
  // The unnamed new log: only a file system without unnamed files (or a kernel
  // without them) takes the way with a temporary copy; any other failure changes
  // nothing. Where the system refuses the copy's first piece, the pieces are
  // written instead.
  if (c.call == "open_tmpfile") return err == EOPNOTSUPP || err == EISDIR ? outcome{0, 0} : untouched;
  if (ends_with(c.file, "(new)")) {
    if (c.call == "fchmod" || c.call == "fchown") return {0, 0};
    // The copy's first piece is made before its thread starts.
    if (c.call == "copy_file_range" && !c.thread && (err == EXDEV || err == EOPNOTSUPP)) return {0, 0};
    return untouched;
  }
  if (c.call == "fchmod" || c.call == "fchown") return {0, 0};
  if (c.call == "close" && c.mode == "r") return {0, 0};
  if (c.file == log && c.mode == "r" && n < first_rename) {
    // The open and the stamp at the open belong to opening the log; the later
    // ones (after the reading, and the log's text read once more where there are
    // no unnamed files) to a read of the file's state.
    const auto first = [&](const char* call) {
      return c.call == call && std::none_of(trace.begin(), trace.begin() + static_cast<long>(n),
                                            [&](const call_record& r) { return r.call == call && r.file == log; });
    };
    // The converter's reads of the log, on its own thread, are reads too.
    const bool a_read = c.call == "read" || c.call == "pread";
    return {1, (a_read || (c.call == "fstat" && !first("fstat")) || (c.call == "open" && !first("open"))) ? 10 : 11,
            leaves::untouched};
  }
  // Taking the temporary name, with a no-replace rename, a link and the delete of
  // the old name, or an exclusive create of a placeholder and a rename onto it:
  // any failure changes nothing.
  if (n <= first_rename) return untouched;
  if (n < backup_rename) {
    if (is_rename(c) || (c.call == "unlink" && c.file == log)) return untouched;
    if (c.file == temporary && c.mode == "w") return untouched;
    // The look at the file that took the temporary name: when it cannot be made,
    // the file goes back.
    size_t first_look = trace.size();
    for (size_t i = first_rename + 1; i < trace.size() && first_look == trace.size(); ++i)
      if (trace[i].call == "lstat" && trace[i].file == temporary) first_look = i;
    if (c.call == "lstat" && c.file == temporary && n == first_look) return untouched;
    if (c.call == "lstat" && c.file == temporary) return {1, 10};
    // The new log takes the log's name: a failed link, or a failure while it is
    // written under that name or read back, puts the log as read back.
    if (c.call == "linkat" && c.file == log) return untouched;
    if (c.file == temporary && c.mode == "r") return untouched;
    if (c.file == log) return untouched;
  }
  // Keeping the pre-run copy as the backup. When that fails, the copy is deleted
  // only where a regular file is seen under the backup name (later runs);
  // otherwise it is the one record of the log as it was and stays under the
  // temporary name: status 255. The backup name taken by an exclusive create first
  // fails just so on a later run, where the backup holds it.
  size_t syncs = trace.size();
  for (size_t i = backup_rename; i < trace.size() && syncs == trace.size(); ++i)
    if (trace[i].call == "fsync") syncs = i;
  if (n < syncs) {
    if (c.call == "lstat" && c.file == backup) return {255, 0};
    if ((c.file == backup && c.mode == "w") || is_rename(c) ||
        (c.call == "unlink" && c.file == temporary))
      return later_run ? outcome{0, 0} : outcome{255, 0};
  }
  // The syncs that make the names durable, and the close of the new log: a
  // failure stops the run before the pre-run copy is deleted. On a first run the
  // copy is the backup already.
  const bool directory = c.file == "." || c.file == s.where;
  if (directory) return c.call == "fsync" ? outcome{1, 10, later_run ? leaves::log_kept : leaves::finished} : outcome{0, 0};
  if (c.file == log && c.mode == "w") return {1, 10, later_run ? leaves::log_kept : leaves::finished};
  // The run's last look: at the backup on a first run, which goes back under the
  // temporary name when the look fails; at the pre-run copy before its delete on
  // a later one.
  if (c.call == "lstat" && (c.file == backup || c.file == temporary)) return {1, 10};
  if (c.call == "unlink" && c.file == temporary) return {255, 0};
  return {-2, 0};  // a call this table does not know
}

// The errnos each call can really report, the common ones first.
std::vector<int> errnos_of(const std::string& call) {
  if (call == "readlink") return {EIO, EACCES};
  if (call == "flock") return {EWOULDBLOCK, ENOLCK};
  if (call == "open") return {EACCES, ENOSPC, EMFILE};
  if (call == "fstat") return {EIO};
  if (call == "read" || call == "pread") return {EIO};
  if (call == "write") return {ENOSPC, EIO, EDQUOT};
  if (call == "fsync") return {EIO, ENOSPC};
  if (call == "fchmod" || call == "fchown") return {EPERM};
  // What the systems here answer: EOPNOTSUPP on FAT and other FUSE file systems,
  // procfs and sysfs; EISDIR from a kernel without unnamed files; EACCES without
  // write permission, EPERM in an immutable directory, EROFS on a read-only
  // mount, ENOSPC on a full xfs or without a free inode (tmpfs), EMFILE without a
  // free handle, EDQUOT over a quota, EIO from a failing disk.
  if (call == "open_tmpfile") return {EOPNOTSUPP, EISDIR, EACCES, EPERM, EROFS, ENOSPC, EMFILE, EDQUOT, EIO};
  if (call == "copy_file_range") return {EIO, ENOSPC, EXDEV};
  if (call == "pwrite") return {ENOSPC, EIO};
  if (call == "ftruncate") return {EIO};
  if (call == "linkat") return {EEXIST, EIO, ENOSPC};
  if (call == "close") return {EIO};
  if (call == "renameat2" || call == "link") return {EEXIST, EIO, EACCES};
  if (call == "rename") return {EIO, EACCES};
  if (call == "unlink") return {EACCES, EIO};
  if (call == "lstat") return {EIO, EACCES};
  return {};
}

std::map<std::string, std::string> knobs(const platform& p, const std::string& trace) {
  std::map<std::string, std::string> k;
  if (p.always[0] != '\0') k["LETSEL_FAULT_ALWAYS"] = p.always;
  if (!trace.empty()) k["LETSEL_FAULT_TRACE"] = trace;
  return k;
}

// The clean run under the shim: its calls, and the rewritten log.
std::vector<call_record> calibrate(sweep& s, const platform& p, const std::string& dir,
                                   const std::string& trace_path) {
  s.prepare(dir);
  std::remove(trace_path.c_str());
  test_support::run_options o;
  o.directory = dir;
  o.env = faults::shim_env(knobs(p, trace_path));
  const auto r = test_support::run_letsel({s.argument()}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  const dir_state state = s.state(dir);
  s.rewritten = state.log;
  EXPECT_EQ(faults::rewrite_fault(s.pre_run, s.rewritten, false), "");
  EXPECT_EQ(state, s.after());
  return read_trace(trace_path);
}

// True when state is one a run may leave after failing: the log as read under the
// log's name or the temporary name, the backup unchanged, and under the log's name
// nothing but the log as read, or the start of the rewritten log.
bool keeps_log(const dir_state& state, const sweep& s) {
  if (state.other_files || state.backup != s.before().backup) return false;
  if (state == s.before()) return true;
  const bool log_is_start = state.log == missing || s.rewritten.compare(0, state.log.size(), state.log) == 0;
  return state.temporary == s.pre_run && (state.log == s.pre_run || log_is_start);
}

class FaultSweep : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!faults::shim_available()) GTEST_SKIP() << "the fault shim cannot take part in this build";
  }
};

TEST_P(FaultSweep, EveryFailedCallEndsAsTheTableSays) {
  scratch_dir work;
  int tried = 0;
  for (const auto& [p, where, lines, lf] : setups()) {
    scratch_dir dir;
    sweep s(GetParam(), where);
    s.pre_run = faults::sample_log(lines, 7);
    if (lf) s.pre_run = lf_log(s.pre_run);
    const auto trace = calibrate(s, p, dir.path, work.file("trace"));
    ASSERT_GT(trace.size(), 10u) << "the shim saw no calls on " << p.name;
    for (size_t n = 0; n < trace.size(); ++n) {
      const call_record& c = trace[n];
      // A call the platform lacks fails every time already.
      if (std::string(p.always).find(c.call + ":") != std::string::npos) continue;
      ASSERT_NE(expected(trace, n, s, 0).status, -2) << "no rule for " << show(c);
      for (int err : errnos_of(c.call)) {
        const outcome want = expected(trace, n, s, err);
        s.prepare(dir.path);
        auto k = knobs(p, "");
        k[fault_knob(c)] = std::to_string(c.number);
        k["LETSEL_FAULT_ERRNO"] = std::to_string(err);
        test_support::run_options o;
        o.directory = dir.path;
        o.env = faults::shim_env(k);
        const auto r = test_support::run_letsel({s.argument()}, o);
        const dir_state state = s.state(dir.path);
        const std::string what = std::string(p.name) + ", " + s.argument() + ", " + std::to_string(lines) + " lines" + (lf ? " (LF)" : "") + ", " + show(c) + " fails with " +
                                 std::to_string(err) + ": " + faults::describe(state, s.pre_run, s.rewritten);
        ++tried;
        EXPECT_EQ(r.status, want.status) << what << " " << r.err;
        if (want.status == 1) {
          EXPECT_EQ(test_support::table_code(r.err), want.code) << what << " " << r.err;
          if (want.files == leaves::untouched) {
            EXPECT_EQ(state, s.before()) << what;
          } else if (want.files == leaves::finished) {
            EXPECT_EQ(state, s.after()) << what;
          } else {
            EXPECT_TRUE(keeps_log(state, s)) << what;
          }
        } else if (want.status == 0) {
          EXPECT_EQ(r.err, "") << what;
          EXPECT_EQ(state, s.after()) << what;
        } else {
          EXPECT_EQ(r.err, "") << what;
          EXPECT_EQ(state, (dir_state{s.rewritten, s.pre_run, s.before().backup, false})) << what;
        }
      }
    }
  }
  RecordProperty("injected_faults", tried);
  std::printf("%d injected faults\n", tried);
}

// An interrupted call is made again: EINTR from the calls that can report it
// changes nothing about the run, the system's copy's or the converter's.
TEST_P(FaultSweep, InterruptedCallsAreRepeated) {
  scratch_dir dir, work;
  int tried = 0;
  for (const bool lf : {false, true}) {
  sweep s(GetParam());
  if (lf) s.pre_run = lf_log(s.pre_run);
  const auto trace = calibrate(s, platforms[0], dir.path, work.file("trace"));
  for (const call_record& c : trace) {
    if (c.call != "open" && c.call != "read" && c.call != "write" && c.call != "fsync" && c.call != "close" &&
        c.call != "pwrite" && c.call != "copy_file_range" && c.call != "ftruncate" && c.call != "open_tmpfile" &&
        c.call != "pread")
      continue;
    s.prepare(dir.path);
    test_support::run_options o;
    o.directory = dir.path;
    o.env = faults::shim_env({{fault_knob(c), std::to_string(c.number)},
                              {"LETSEL_FAULT_ERRNO", std::to_string(EINTR)}});
    const auto r = test_support::run_letsel({s.argument()}, o);
    ++tried;
    EXPECT_EQ(r.status, 0) << show(c) << (lf ? " (LF)" : "") << " " << r.err;
    EXPECT_EQ(s.state(dir.path), s.after()) << show(c) << (lf ? " (LF)" : "");
  }
  }
  EXPECT_GT(tried, 20);
}

// Reads and writes that move fewer bytes than asked for, down to one at a time,
// are carried on until the whole text has moved.
TEST_P(FaultSweep, ShortReadsAndWritesAreCarriedOn) {
  scratch_dir dir, work;
  for (const bool lf : {false, true}) {
  sweep s(GetParam());
  s.pre_run = faults::sample_log(300, 13);
  if (lf) s.pre_run = lf_log(s.pre_run);
  calibrate(s, platforms[0], dir.path, work.file("trace"));
  for (int cap : {1, 7, 254, 255, 256, 4096}) {
    s.prepare(dir.path);
    test_support::run_options o;
    o.directory = dir.path;
    o.env = faults::shim_env({{"LETSEL_FAULT_CAP", std::to_string(cap)}});
    const auto r = test_support::run_letsel({s.argument()}, o);
    const std::string what = "at most " + std::to_string(cap) + " bytes a call" + (lf ? ", LF" : "");
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(s.state(dir.path), s.after()) << what;
  }
  }
}

// SIGKILL before each call in turn, on every platform: the log as read survives,
// and the next run either completes the job or stops without changing anything.
TEST_P(FaultSweep, KilledBeforeAnyCallTheLogSurvives) {
  scratch_dir work;
  int trials = 0;
  for (const auto& [p, where, lines, lf] : setups()) {
    scratch_dir dir;
    sweep s(GetParam(), where);
    s.pre_run = faults::sample_log(lines, 7);
    if (lf) s.pre_run = lf_log(s.pre_run);
    const auto trace = calibrate(s, p, dir.path, work.file("trace"));
    // Before each call, and once after the last of the main thread's.
    const size_t main_calls =
        static_cast<size_t>(std::count_if(trace.begin(), trace.end(), [](const call_record& c) { return !c.thread; }));
    for (size_t n = 0; n <= trace.size(); ++n) {
      s.prepare(dir.path);
      auto k = knobs(p, "");
      if (n < trace.size()) k[kill_knob(trace[n])] = std::to_string(trace[n].number);
      else k["LETSEL_FAULT_KILL"] = std::to_string(main_calls + 1);
      test_support::run_options o;
      o.directory = dir.path;
      o.env = faults::shim_env(k);
      const auto r = test_support::run_letsel({s.argument()}, o);
      const dir_state state = s.state(dir.path);
      const std::string what = std::string(p.name) + ", " + s.argument() + (lf ? " (LF)" : "") + ", killed before call " + std::to_string(n + 1) +
                               (n < trace.size() ? " (" + show(trace[n]) + ")" : "") + ": " +
                               faults::describe(state, s.pre_run, s.rewritten);
      ++trials;
      EXPECT_EQ(r.killed, n < trace.size()) << what;
      EXPECT_FALSE(state.other_files) << what;
      // Killed between a hard link and the removal of the old name, both names
      // hold the file.
      const bool linked = state.temporary == s.pre_run && state.backup == s.pre_run && !s.later_run &&
                          state.log == s.rewritten;
      // Killed between taking a name by an exclusive create and the rename onto
      // it: the empty file holds the name, the file to be renamed is whole under
      // its own.
      const bool holds_temporary = state.log == s.pre_run && state.temporary == "" &&
                                   state.backup == s.before().backup;
      const bool holds_backup = !s.later_run && state.log == s.rewritten && state.temporary == s.pre_run &&
                                state.backup == "";
      EXPECT_TRUE(keeps_log(state, s) || state == s.after() || linked || holds_temporary || holds_backup) << what;

      // The next run, on its own.
      test_support::run_options plain;
      plain.directory = dir.path;
      plain.env = {{"LC_ALL", "C"}};
      const auto next = test_support::run_letsel({s.argument()}, plain);
      const dir_state after_next = s.state(dir.path);
      if (state.temporary != missing) {
        EXPECT_EQ(next.status, 1) << what;
        EXPECT_NE(test_support::table_code(next.err), -1) << what << " " << next.err;
        EXPECT_EQ(after_next, state) << what;
      } else {
        EXPECT_EQ(next.status, 0) << what << " " << next.err;
        EXPECT_EQ(after_next, s.after()) << what;
      }
    }
  }
  RecordProperty("kill_points", trials);
}

// A refused heap request ends the run with code 1 before any file is touched;
// only one the C library copes with on its own may let the run go on. A build with
// an allocator of its own (a sanitizer's) has no shim that refuses them, and so
// not this case.
#ifdef LETSEL_FAULT_SHIM_HEAP
TEST_P(FaultSweep, EveryRefusedHeapRequestEndsWithCodeOne) {
  const std::string heap_shim = LETSEL_FAULT_SHIM_HEAP;
  scratch_dir dir, work;
  for (int lines : {12, 60000}) {
    sweep s(GetParam());
    s.pre_run = faults::sample_log(lines, 21);
    calibrate(s, platforms[0], dir.path, work.file("trace"));
    auto heap_env = [&](const std::map<std::string, std::string>& knobs) {
      auto env = faults::shim_env(knobs);
      env["LD_PRELOAD"] = heap_shim;
      return env;
    };
    s.prepare(dir.path);
    test_support::run_options o;
    o.directory = dir.path;
    o.env = heap_env({{"LETSEL_FAULT_HEAP_COUNT", work.file("heap")}});
    ASSERT_EQ(test_support::run_letsel({s.argument()}, o).status, 0);
    const int requests = std::stoi(test_support::read_file(work.file("heap")));
    ASSERT_GT(requests, 0);
    int refused = 0;
    for (int k = 1; k <= requests; ++k) {
      s.prepare(dir.path);
      o.env = heap_env({{"LETSEL_FAULT_HEAP_AT", std::to_string(k)}});
      const auto r = test_support::run_letsel({s.argument()}, o);
      const dir_state state = s.state(dir.path);
      const std::string what = std::to_string(lines) + " lines, heap request " + std::to_string(k) + " of " +
                               std::to_string(requests) + " refused: " + faults::describe(state, s.pre_run, s.rewritten);
      if (r.status == 0) {
        EXPECT_EQ(state, s.after()) << what;
        continue;
      }
      ++refused;
      EXPECT_EQ(r.status, 1) << what << " " << r.err;
      EXPECT_EQ(test_support::table_code(r.err), 1) << what << " " << r.err;
      EXPECT_EQ(state, s.before()) << what;
    }
    EXPECT_GT(refused, 0) << lines << " lines";
    std::printf("%d lines: %d heap requests, %d ended the run\n", lines, requests, refused);
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LaterRun" : "FirstRun"; });

}  // namespace
