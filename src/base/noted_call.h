// For the platforms' io tables: a call that notes the system's reason when it
// fails (io_failure_reason), so that each platform's functions stay as they are.
#pragma once

#include "base/file_io.h"

namespace io_noting {

// The failures of each kind of answer.
inline bool refused(bool ok) { return !ok; }
inline bool no_handle(int handle) { return handle == -1; }
inline bool read_error(int64_t got) { return got < 0; }
inline bool unknown_kind(name_kind kind) { return kind == name_kind::unknown; }
inline bool unknown_link(link_kind kind) { return kind == link_kind::unknown; }
inline bool copy_failed(copy_result result) { return result == copy_result::failed; }

// call, with the reason noted when failed says its answer is a failure: run has
// call's type, for the table. clear and reason are the platform's: errno, or
// SetLastError and GetLastError.
template <auto call, auto failed, auto clear, auto reason>
struct noting;

template <typename R, typename... A, R (*call)(A...), auto failed, auto clear, auto reason>
struct noting<call, failed, clear, reason> {
  static R run(A... args) {
    clear();
    const R answer = call(args...);
    if (failed(answer)) io_failure_reason.store(reason(), std::memory_order_relaxed);
    return answer;
  }
};

// A write fails where it wrote fewer bytes than it was given.
template <auto write, auto clear, auto reason>
size_t noting_write(int handle, const char* buffer, size_t size) {
  clear();
  const size_t moved = write(handle, buffer, size);
  if (moved < size) io_failure_reason.store(reason(), std::memory_order_relaxed);
  return moved;
}

}  // namespace io_noting
