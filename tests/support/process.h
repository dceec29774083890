// Runs the built letsel in a directory of its own and collects what it did: its
// exit status, or the signal that ended it, and the exact bytes on both output
// streams. The one process runner of the end-to-end and the fault suites, for
// the program and for any other program a test starts beside it.
//
// The program is the one named by LETSEL_EXE; when LETSEL_RUNNER is set (for
// example "wine" for the Windows build), it runs under that command.
// LETSEL_CONSOLE_CRLF=1 says the program's console line end is CR LF.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

struct run_result {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
  bool killed = false;     // ended by a signal
  bool timed_out = false;  // outlived its time limit and was killed for it
};

struct run_options {
  std::string directory = ".";
  std::map<std::string, std::string> env;  // set on top of the test's environment
  bool stderr_terminal = false;            // standard error on a pseudo-terminal
  // When set, standard output goes to this file (such as /dev/full) instead of
  // being collected; out stays empty.
  std::string stdout_file;
  int umask = -1;                          // the program's umask, -1 for the test's own
  // The largest file the program may write (RLIMIT_FSIZE), -1 for no limit. SIGXFSZ
  // is ignored, so a write beyond it fails instead of ending the program.
  long long file_size_limit = -1;
  // The most handles the program may hold open (RLIMIT_NOFILE, ulimit -n) and the
  // most address space it may map (RLIMIT_AS, ulimit -v, in bytes); -1 for no
  // limit.
  long long open_files_limit = -1;
  long long address_space_limit = -1;
  std::vector<int> closed_handles;  // of 0, 1 and 2: closed in the program
  long kill_after_us = -1;          // SIGKILL this long after the start; -1 for never
  // The most a run may take; one that outlives it is killed and reported as
  // timed out instead of holding up the suite.
  double limit_seconds = 60;
};

inline run_options in_dir(const std::string& directory) {
  run_options o;
  o.directory = directory;
  return o;
}

run_result run_letsel(const std::vector<std::string>& args, const run_options& options = {});

// A program started and not waited for yet, for a test that acts while it runs;
// its output is collected as run_letsel collects it. One that is neither finished
// nor stopped is stopped when it goes.
struct started_program {
  started_program();
  ~started_program();
  started_program(started_program&&) noexcept;
  started_program& operator=(started_program&&) noexcept;
  struct state;
  std::unique_ptr<state> running;
};

// A program (argv[0] looked up on the PATH), started without waiting.
started_program start_program(const std::vector<std::string>& argv, const run_options& options = {});

// Waits for the end of a started program, within its time limit; or kills it
// first. Either gives what it did.
run_result finish(started_program& program);
run_result stop(started_program& program);

// The console line end of the program under test.
std::string console_line_end();

// True when the program under test is the Windows build (LETSEL_WINDOWS=1), where
// POSIX permission bits, terminals and locales do not apply.
bool testing_windows_build();

// A fresh empty directory, removed with its contents when the object goes.
struct scratch_dir {
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// Whole-file helpers; read_file gives "<missing>" for a file that does not exist.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);
// A fixture of tests/fixtures.
std::string fixture(const std::string& name);

// Names a part of a test that cannot run on this machine (no root, a tool
// missing): on the test's output, and, under the test command, in the summary of
// its stage (the file LETSEL_SKIPPED names).
void report_left_out(const std::string& what);

}  // namespace test_support
