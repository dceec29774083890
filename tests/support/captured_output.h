// The one way to run a piece of the program in-process: as ended_with does, with
// standard output and standard error going to files of their own, giving back the
// status, the exact bytes written on each stream and the failure's code. Standard
// error is then not a terminal, whatever the test runs on, so a message comes
// without a line end.
//
// The streams are taken at their descriptors, so that whatever writes on them is
// caught. The files are kept open and emptied for the next piece: the fuzzers run
// pieces by the hundred thousand. Pieces may run inside pieces.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ends_with.h"
#include "support/table_code.h"

// Present when a sanitizer runtime is linked in: where its reports go.
extern "C" [[gnu::weak]] void __sanitizer_set_report_fd(void* fd);

namespace test_support {

struct captured {
  int status = -1;  // as ended_with: the status the process would end with, or -1
  std::string out;
  std::string err;
  // 0 when the piece returned with nothing on standard error; the code of the
  // table whose message err is when the piece ended with status 1; else -1.
  int code = -1;
};

namespace capture_detail {

inline size_t depth = 0;

// The descriptor of an empty file for one stream of a piece at some depth.
inline int empty_sink(size_t slot) {
  static std::vector<std::FILE*> files;
  while (files.size() <= slot) files.push_back(std::tmpfile());
  if (files[slot] == nullptr) throw std::runtime_error("no temporary file to capture a stream");
  const int fd = fileno(files[slot]);
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) throw std::runtime_error("cannot empty a capture");
  return fd;
}

// Points a stream's descriptor at a sink until restore() gives it back.
struct redirect {
  std::FILE* stream;
  int fd;
  int sink;
  int saved;
  redirect(std::FILE* s, int f, int sink_fd) : stream(s), fd(f), sink(sink_fd) {
    std::fflush(stream);
    saved = dup(fd);
    dup2(sink, fd);
  }
  redirect(const redirect&) = delete;
  redirect& operator=(const redirect&) = delete;
  ~redirect() {
    if (saved >= 0) (void)restore();
  }
  std::string restore() {
    std::fflush(stream);
    dup2(saved, fd);
    close(saved);
    saved = -1;
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = pread(sink, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0;)
      bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
  }
};

// A sanitizer's report of a fault within the outermost piece goes to the test's
// own standard error, not into the capture that the abort would throw away.
struct reports_outside {
  int fd = -1;
  explicit reports_outside(int real_stderr) {
    if (depth++ != 0 || __sanitizer_set_report_fd == nullptr) return;
    fd = dup(real_stderr);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  }
  reports_outside(const reports_outside&) = delete;
  reports_outside& operator=(const reports_outside&) = delete;
  ~reports_outside() {
    --depth;
    if (fd < 0) return;
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(STDERR_FILENO)));
    close(fd);
  }
};

inline int code_of(const captured& r) {
  if (r.status == -1) return r.err.empty() ? 0 : -1;
  return r.status == 1 ? table_code(r.err, false) : -1;
}

}  // namespace capture_detail

template <typename F>
captured capture_output(F fn) {
  using namespace capture_detail;
  redirect out(stdout, STDOUT_FILENO, empty_sink(2 * depth));
  redirect err(stderr, STDERR_FILENO, empty_sink(2 * depth + 1));
  const reports_outside reports(err.saved);
  captured result;
  result.status = ended_with(fn);
  result.err = err.restore();
  result.out = out.restore();
  result.code = code_of(result);
  return result;
}

// The code alone, for tests that only ask which failure ended a piece.
template <typename F>
int failure_code(F fn) {
  return capture_output(fn).code;
}

}  // namespace test_support
