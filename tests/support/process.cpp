#include "support/process.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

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

// Reads both pipes to their ends, whichever has data first.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

std::string console_line_end() { return env_or("LETSEL_CONSOLE_CRLF", "0") == "1" ? "\r\n" : "\n"; }

bool testing_windows_build() { return env_or("LETSEL_WINDOWS", "0") == "1"; }

run_result run_letsel(const std::vector<std::string>& args, const run_options& options) {
  std::vector<std::string> argv = split_words(env_or("LETSEL_RUNNER", ""));
  argv.push_back(env_or("LETSEL_EXE", "letsel"));
  argv.insert(argv.end(), args.begin(), args.end());

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  int pty_master = -1, pty_slave = -1;
  if (options.stderr_terminal) {
    // A raw terminal, so that the bytes read back are the bytes written.
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&pty_master, &pty_slave, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty");
  }

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (chdir(options.directory.c_str()) != 0) _exit(126);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(options.stderr_terminal ? pty_slave : err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (pty_master >= 0) close(pty_master);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    if (options.file_size_limit >= 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  run_result result;
  if (options.stderr_terminal) {
    close(pty_slave);
    close(err_pipe[0]);
    std::string unused;
    const int dummy = open("/dev/null", O_RDONLY);
    drain(out_pipe[0], dummy, result.out, unused);
    // What the program wrote on the terminal, read back from its other side.
    char buffer[4096];
    for (;;) {
      pollfd p{pty_master, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) break;
      const ssize_t n = read(pty_master, buffer, sizeof buffer);
      if (n <= 0) break;
      result.err.append(buffer, static_cast<size_t>(n));
    }
    close(pty_master);
  } else {
    drain(out_pipe[0], err_pipe[0], result.out, result.err);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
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

}  // namespace test_support
