// The floor of a run on a disk: a file replaced safely, with its backup kept, and
// nothing else done to it.
//
//   safe_replace FILE
//
// Copies FILE into a new file beside it (FILE with ".new" added, which must not
// exist), by the system's copy where it can, else by reads and writes; syncs the
// new file; renames FILE to its backup name ("$" for its first character, as
// letsel names it), then the new file to FILE; and syncs the directory. The bytes
// stay as they were: what is measured is the copy and the syncs a replacement that
// survives a power cut needs, which letsel pays as well. Exit status 0, or 1 with
// a message on a failure.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "replace_names.h"

namespace {

int failed(const std::string& what) {
  std::fprintf(stderr, "safe_replace: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

// Copies all of from to to: the system's copy, or, where it cannot, reads and
// writes of a megabyte.
bool copy_all(int from, int to) {
  for (;;) {
    const ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return false;
    break;
  }
  static char buffer[1 << 20];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: safe_replace FILE\n");
    return 2;
  }
  const std::string file = argv[1];
  replace_names names;
  if (!names_beside(file, names)) {
    std::fprintf(stderr, "safe_replace: %s names no file\n", file.c_str());
    return 2;
  }
  const std::string& directory = names.directory;
  const std::string& backup = names.backup;
  const std::string fresh = file + ".new";

  const int from = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return failed("open " + file);
  struct stat st;
  if (fstat(from, &st) != 0) return failed("stat " + file);
  const int to = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (to < 0) return failed("create " + fresh);
  if (!copy_all(from, to)) return failed("copy to " + fresh);
  if (fsync(to) != 0) return failed("sync " + fresh);
  if (close(to) != 0) return failed("close " + fresh);
  close(from);
  if (rename(file.c_str(), backup.c_str()) != 0) return failed("rename " + file);
  if (rename(fresh.c_str(), file.c_str()) != 0) return failed("rename " + fresh);
  const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failed("open " + directory);
  if (fsync(dir) != 0) return failed("sync " + directory);
  close(dir);
  return 0;
}
