// Runs a piece of the program with end_process pointed back here, so that a test
// sees the status a failure or the usage text would end the process with, and the
// test goes on. The hook throws, so the piece unwinds as C++ code does: whatever
// it owned is given back on the way out.
#pragma once

#include "base/errors.h"

namespace test_support {

// Thrown by the hook in place of ending the process.
struct process_ended {
  int status;
};

[[noreturn]] inline void throw_back(int status) { throw process_ended{status}; }

// The status fn ended the process with, or -1 when it returned.
template <typename F>
int ended_with(F fn) {
  const end_process_fn old_hook = end_process_hook;
  end_process_hook = throw_back;
  int status = -1;
  try {
    fn();
  } catch (const process_ended& ended) {
    status = ended.status;
  }
  end_process_hook = old_hook;
  return status;
}

}  // namespace test_support
