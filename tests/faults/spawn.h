// Runs the built letsel with a bound on its time, or kills it on purpose.
//
// Unlike test_support::run_letsel, the caller may have the process killed with
// SIGKILL after a given time, and a run that outlives its limit is killed and
// reported instead of holding up the suite. LETSEL_EXE and LETSEL_RUNNER name the
// program as for run_letsel.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace faults {

struct spawn_result {
  int status = -1;         // exit status, or -1 when the process did not exit
  bool killed = false;     // ended by a signal
  bool timed_out = false;  // outlived its limit and was killed for it
  std::string out;
  std::string err;
};

struct spawn_options {
  std::string directory = ".";
  std::map<std::string, std::string> env;  // set on top of the test's environment
  long kill_after_us = -1;                 // SIGKILL after this long; -1 for never
  double limit_seconds = 60;               // the most a run may take
  std::vector<int> closed_handles;         // of 0, 1 and 2: closed in the program
};

spawn_result spawn_letsel(const std::vector<std::string>& args, const spawn_options& options);

// The environment that loads the fault shim, with the knobs given, and the C
// locale so that messages come out the same everywhere.
std::map<std::string, std::string> shim_env(const std::map<std::string, std::string>& knobs);

// False when the fault shim cannot take part in this build (see the suite's
// CMakeLists); the tests that need it are then skipped.
bool shim_available();

}  // namespace faults
