// The fault shim of the fault suites: an LD_PRELOAD library that fails, cuts short
// or traces the program's file calls and heap requests as its knobs say (see
// fault_shim.c). Runs go through test_support::run_letsel with shim_env as their
// environment.
#pragma once

#include <map>
#include <string>

namespace faults {

// The environment that loads the fault shim, with the knobs given, and the C
// locale so that messages come out the same everywhere.
std::map<std::string, std::string> shim_env(const std::map<std::string, std::string>& knobs);

// A file system's behaviour as the shim plays it: the knobs that hold for every
// call of a run ("renameat2:22,link:1" for one with neither no-replace renames nor
// hard links), under a name for test messages.
struct platform {
  const char* name;
  const char* always;
};

// False when the fault shim cannot take part in this build (see the suite's
// CMakeLists); the tests that need it are then skipped.
bool shim_available();

}  // namespace faults
