#include "faults/spawn.h"

#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace faults {

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : fallback;
}

// Moves what a pipe holds now into text; false once the pipe is closed.
bool drain(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void sleep_us(long us) {
  timespec t{us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

}  // namespace

spawn_result spawn_letsel(const std::vector<std::string>& args, const spawn_options& options) {
  std::vector<std::string> argv;
  std::istringstream runner(env_or("LETSEL_RUNNER", ""));
  for (std::string w; runner >> w;) argv.push_back(w);
  argv.push_back(env_or("LETSEL_EXE", "letsel"));
  argv.insert(argv.end(), args.begin(), args.end());

  // Pipes, not files, so that a file size limit set for the run leaves its
  // messages alone.
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  const double start = now_seconds();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (chdir(options.directory.c_str()) != 0) _exit(126);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : options.closed_handles) close(fd);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }

  close(out_pipe[1]);
  close(err_pipe[1]);
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  spawn_result result;
  int wstatus = 0;
  if (options.kill_after_us >= 0) {
    sleep_us(options.kill_after_us);
    kill(pid, SIGKILL);
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
  } else {
    for (;;) {
      const pid_t r = waitpid(pid, &wstatus, WNOHANG);
      drain(out_pipe[0], result.out);
      drain(err_pipe[0], result.err);
      if (r == pid) break;
      if (r < 0 && errno != EINTR) throw std::runtime_error("waitpid");
      if (now_seconds() - start > options.limit_seconds) {
        result.timed_out = true;
        kill(pid, SIGKILL);
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
        break;
      }
      sleep_us(500);
    }
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.killed = WIFSIGNALED(wstatus);
  // The ends of the streams; a child of the program could still hold them open,
  // so only what is there now is taken.
  drain(out_pipe[0], result.out);
  drain(err_pipe[0], result.err);
  close(out_pipe[0]);
  close(err_pipe[0]);
  return result;
}

std::map<std::string, std::string> shim_env(const std::map<std::string, std::string>& knobs) {
  std::map<std::string, std::string> env = knobs;
  env["LD_PRELOAD"] = LETSEL_FAULT_SHIM;
  env.erase("LC_ALL");
  env.emplace("LC_ALL", "C");
  // An AddressSanitizer runtime wants to be the first library loaded; the shim
  // only forwards to it, so the order does not matter here.
  std::string asan = env_or("ASAN_OPTIONS", "");
  env["ASAN_OPTIONS"] = asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0";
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
