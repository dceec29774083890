// Runs a piece of the program with end_process pointed back here, so that a test
// sees the status a failure or the usage text would end the process with, and the
// test goes on.
//
// The hook throws process_ended, which unwinds the piece's frames as any exception
// does (whatever they owned is given back on the way out), and ended_with catches
// it. The program itself still ends at std::exit; only tests and fuzzers point the
// hook here.
#pragma once

#include "base/errors.h"

namespace test_support {

// Thrown by the hook in place of ending the process.
struct process_ended {
  int status;
};

[[noreturn]] inline void throw_back(int status) { throw process_ended{status}; }

// The status fn ended the process with, or -1 when it returned. The hook is put
// back however fn leaves, so a piece may run inside another one.
template <typename F>
int ended_with(F fn) {
  struct hook_guard {
    end_process_fn old_hook = end_process_hook;
    hook_guard() { end_process_hook = throw_back; }
    ~hook_guard() { end_process_hook = old_hook; }
  } guard;
  try {
    fn();
  } catch (const process_ended& ended) {
    return ended.status;
  }
  return -1;
}

}  // namespace test_support
