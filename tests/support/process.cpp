#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace test_support {

// The two below live outside the file's unnamed namespace, as a started program
// holds them.
// One output stream of the program, read at the test's end of a pipe or of the
// pseudo-terminal; fd is -1 once the stream is closed.
struct stream {
  int fd;
  std::string* bytes;
};

// A started run: the process, and its output streams from the test's side.
struct started_run {
  pid_t pid;
  double start;
  stream streams[2];
};

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : fallback;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The test's own environment with the run's variables on top.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (env.count(entry.substr(0, entry.find('='))) == 0) out.push_back(entry);
  }
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// The strings as a null-terminated array for exec.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

timespec seconds_to_timespec(double seconds) {
  if (seconds < 0) seconds = 0;
  const auto whole = static_cast<time_t>(seconds);
  return timespec{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
}

// Moves what the stream holds now into its bytes; closes it at its end (end of
// file, or a terminal whose other side is gone).
void take(stream& s) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(s.fd, buffer, sizeof buffer);
    if (n > 0) {
      s.bytes->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    close(s.fd);
    s.fd = -1;
    return;
  }
}

// Waits up to seconds for any open stream to have bytes or to end, and takes what
// there is; false when no stream is open.
bool take_ready(stream (&streams)[2], double seconds) {
  pollfd fds[2];
  nfds_t count = 0;
  for (const stream& s : streams)
    if (s.fd >= 0) fds[count++] = pollfd{s.fd, POLLIN, 0};
  if (count == 0) return false;
  const timespec wait = seconds_to_timespec(seconds);
  if (ppoll(fds, count, &wait, nullptr) <= 0) return true;
  for (stream& s : streams)
    for (nfds_t i = 0; i < count; ++i)
      if (s.fd == fds[i].fd && fds[i].revents != 0) take(s);
  return true;
}

}  // namespace

std::string console_line_end() { return env_or("LETSEL_CONSOLE_CRLF", "0") == "1" ? "\r\n" : "\n"; }

bool testing_windows_build() { return env_or("LETSEL_WINDOWS", "0") == "1"; }

namespace {

// The command line of the program under test with args.
std::vector<std::string> letsel_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = split_words(env_or("LETSEL_RUNNER", ""));
  argv.push_back(env_or("LETSEL_EXE", "letsel"));
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Starts the program of argv with the run's options; its output goes into result
// as it is read.
started_run start_run(std::vector<std::string> argv, const run_options& options, run_result& result) {
  // Everything the child needs is made before the fork, which may happen while
  // other threads of the test run.
  std::vector<std::string> envp = environment_with(options.env);
  const std::vector<char*> c_argv = c_strings(argv);
  const std::vector<char*> c_envp = c_strings(envp);

  // Pipes, not files, so that a file size limit set for the run leaves its
  // messages alone. Every descriptor is closed on exec, so that a run started by
  // another thread at the same time holds none of them open.
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int pty_master = -1, pty_slave = -1;
  if (options.stderr_terminal) {
    // A raw terminal, so that the bytes read back are the bytes written.
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&pty_master, &pty_slave, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty");
    fcntl(pty_master, F_SETFD, FD_CLOEXEC);
    fcntl(pty_slave, F_SETFD, FD_CLOEXEC);
  }
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) throw std::runtime_error("/dev/null");
  const int out_file = options.stdout_file.empty() ? -1 : open(options.stdout_file.c_str(), O_WRONLY | O_CLOEXEC);
  if (!options.stdout_file.empty() && out_file < 0) throw std::runtime_error(options.stdout_file);

  const double start = now_seconds();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (chdir(options.directory.c_str()) != 0) _exit(126);
    dup2(null_in, 0);
    dup2(out_file >= 0 ? out_file : out_pipe[1], 1);
    dup2(options.stderr_terminal ? pty_slave : err_pipe[1], 2);
    for (const int fd : options.closed_handles) close(fd);
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    if (options.file_size_limit >= 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // Under a limit on handles the program starts with its standard ones alone, as
    // from a shell, whatever the test's own process holds open.
    if (options.open_files_limit >= 0)
      for (int fd = 3; fd < 1024; ++fd) (void)close(fd);
    const std::pair<int, long long> limits[] = {{RLIMIT_NOFILE, options.open_files_limit},
                                                {RLIMIT_AS, options.address_space_limit}};
    for (const auto& [resource, value] : limits) {
      if (value < 0) continue;
      const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (setrlimit(resource, &limit) != 0) _exit(126);
    }
    execvpe(c_argv[0], c_argv.data(), c_envp.data());
    _exit(127);
  }
  close(null_in);
  if (out_file >= 0) close(out_file);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.stderr_terminal) {
    close(pty_slave);
    close(err_pipe[0]);
  }
  started_run run{pid, start, {{out_pipe[0], &result.out}, {options.stderr_terminal ? pty_master : err_pipe[0], &result.err}}};
  for (const stream& s : run.streams) fcntl(s.fd, F_SETFL, O_NONBLOCK);
  return run;
}

// Reads the run's streams until the process ends, killing it at its time or its
// limit; the wait status.
int wait_for(started_run& run, const run_options& options, run_result& result) {
  const double kill_at = options.kill_after_us >= 0 ? run.start + static_cast<double>(options.kill_after_us) * 1e-6 : -1;
  const double deadline = run.start + options.limit_seconds;
  int wstatus = 0;
  for (;;) {
    const pid_t r = waitpid(run.pid, &wstatus, WNOHANG);
    if (r == run.pid) break;
    if (r < 0 && errno != EINTR) throw std::runtime_error("waitpid");
    const double now = now_seconds();
    const bool kill_now = kill_at >= 0 && now >= kill_at;
    if (kill_now || now >= deadline) {
      result.timed_out = !kill_now;
      kill(run.pid, SIGKILL);
      while (waitpid(run.pid, &wstatus, 0) < 0 && errno == EINTR) {}
      break;
    }
    // Short waits, so that the end of the process is seen soon even while a
    // stream stays open, and a kill comes at its time.
    const double wait = std::min({kill_at >= 0 ? kill_at - now : 1.0, deadline - now, 0.005});
    if (!take_ready(run.streams, wait)) {
      const timespec pause = seconds_to_timespec(std::min(wait, 0.0005));
      nanosleep(&pause, nullptr);
    }
  }
  // What the streams still hold: their ends follow the end of the process at once,
  // unless something the program started holds them open; then only what comes
  // within a second is taken.
  const double ends_by = now_seconds() + 1;
  while (now_seconds() < ends_by && take_ready(run.streams, ends_by - now_seconds())) {}
  for (const stream& s : run.streams)
    if (s.fd >= 0) close(s.fd);
  return wstatus;
}

void take_status(int wstatus, run_result& result) {
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.killed = WIFSIGNALED(wstatus);
}

}  // namespace

run_result run_letsel(const std::vector<std::string>& args, const run_options& options) {
  run_result result;
  started_run run = start_run(letsel_argv(args), options, result);
  take_status(wait_for(run, options, result), result);
  return result;
}

struct started_program::state {
  run_options options;
  run_result result;
  started_run run;
  bool ended = false;
};

started_program::started_program() = default;
started_program::started_program(started_program&&) noexcept = default;
started_program& started_program::operator=(started_program&&) noexcept = default;
started_program::~started_program() {
  if (running != nullptr && !running->ended) (void)stop(*this);
}

namespace {

started_program start_with(std::vector<std::string> argv, const run_options& options) {
  started_program program;
  program.running = std::make_unique<started_program::state>();
  started_program::state& s = *program.running;
  s.options = options;
  s.run = start_run(std::move(argv), options, s.result);
  return program;
}

}  // namespace

started_program start_program(const std::vector<std::string>& argv, const run_options& options) {
  return start_with(argv, options);
}

run_result finish(started_program& program) {
  started_program::state& s = *program.running;
  if (!s.ended) take_status(wait_for(s.run, s.options, s.result), s.result);
  s.ended = true;
  return s.result;
}

run_result stop(started_program& program) {
  started_program::state& s = *program.running;
  if (!s.ended) kill(s.run.pid, SIGKILL);
  return finish(program);
}

scratch_dir::scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "letsel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path = pattern;
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  // A test may have taken write permission away; give it back so the tree goes.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string fixture(const std::string& name) { return read_file(std::string(LETSEL_FIXTURES) + "/" + name); }

void report_left_out(const std::string& what) {
  std::printf("left out: %s\n", what.c_str());
  const char* file = std::getenv("LETSEL_SKIPPED");
  if (file == nullptr || *file == '\0') return;
  if (std::FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\n", what.c_str());
    std::fclose(f);
  }
}

}  // namespace test_support
