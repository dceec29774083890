// Runs a piece of the program with end_process pointed back here, so that a test
// sees the status a failure or the usage text would end the process with, and the
// test goes on.
#pragma once

#include <csetjmp>

#include "run/errors.h"

namespace test_support {

inline std::jmp_buf* catch_point = nullptr;
inline int caught_status = 0;

[[noreturn]] inline void jump_back(int status) {
  caught_status = status;
  std::longjmp(*catch_point, 1);
}

// The status fn ended the process with, or -1 when it returned.
template <typename F>
int ended_with(F fn) {
  std::jmp_buf here;
  std::jmp_buf* const outer = catch_point;
  const end_process_fn old_hook = end_process_hook;
  catch_point = &here;
  end_process_hook = jump_back;
  int status = -1;
  if (setjmp(here) == 0) fn();
  else status = caught_status;
  end_process_hook = old_hook;
  catch_point = outer;
  return status;
}

}  // namespace test_support
