#include "faults/shim.h"

#include <cstdlib>

#include "support/process.h"

namespace faults {

std::map<std::string, std::string> shim_env(const std::map<std::string, std::string>& knobs) {
  std::map<std::string, std::string> env = knobs;
  env["LD_PRELOAD"] = LETSEL_FAULT_SHIM;
  env["LC_ALL"] = "C";
  // An AddressSanitizer runtime wants to be the first library loaded; the shim
  // only forwards to it, so the order does not matter here.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = asan != nullptr ? asan : "";
  env["ASAN_OPTIONS"] = options + (options.empty() ? "" : ":") + "verify_asan_link_order=0";
  return env;
}

bool shim_available() {
#ifdef LETSEL_NO_FAULT_SHIM
  return false;
#else
  // The Windows build runs under a loader of its own, which no LD_PRELOAD reaches.
  return !test_support::testing_windows_build();
#endif
}

}  // namespace faults
