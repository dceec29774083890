// Runs a piece of the program as ended_with does, with standard output and standard
// error going to files of their own, and gives back the exact bytes written on each.
// Standard error is then not a terminal, whatever the test runs on.
#pragma once

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "support/ends_with.h"

namespace test_support {

struct captured {
  int status = -1;  // as ended_with: the status the process would end with, or -1
  std::string out;
  std::string err;
};

namespace capture_detail {

#ifdef _WIN32
inline int dup_fd(int fd) { return _dup(fd); }
inline int dup2_fd(int from, int to) { return _dup2(from, to); }
inline int close_fd(int fd) { return _close(fd); }
inline int file_fd(std::FILE* f) { return _fileno(f); }
#else
inline int dup_fd(int fd) { return dup(fd); }
inline int dup2_fd(int from, int to) { return dup2(from, to); }
inline int close_fd(int fd) { return close(fd); }
inline int file_fd(std::FILE* f) { return fileno(f); }
#endif

// Points fd at a fresh temporary file until restore() gives it back.
struct redirect {
  std::FILE* stream;
  int fd;
  std::FILE* file = std::tmpfile();
  int saved = -1;
  redirect(std::FILE* s, int f) : stream(s), fd(f) {
    std::fflush(stream);
    saved = dup_fd(fd);
    dup2_fd(file_fd(file), fd);
  }
  std::string restore() {
    std::fflush(stream);
    dup2_fd(saved, fd);
    close_fd(saved);
    std::string bytes;
    std::rewind(file);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
  }
};

}  // namespace capture_detail

template <typename F>
captured capture_output(F fn) {
  capture_detail::redirect out(stdout, 1);
  capture_detail::redirect err(stderr, 2);
  captured result;
  result.status = ended_with(fn);
  result.err = err.restore();
  result.out = out.restore();
  return result;
}

}  // namespace test_support
