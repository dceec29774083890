#include "base/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <langinfo.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>

#include "base/errors.h"

namespace {


int posix_open_read(const char* path, uint32_t* mode_bits) {
  // Non-blocking, so that a FIFO under the log's name cannot stall the open; it is
  // refused below like every other file that is not a regular one.
  int fd;
  do fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  *mode_bits = static_cast<uint32_t>(st.st_mode & 07777);
  return fd;
}

int posix_create(const char* path, uint32_t mode_bits) {
  // The new log goes under a name the run has just freed. Whatever appeared there
  // since is not the program's to destroy: a file is not truncated, a symbolic
  // link is not followed to a file elsewhere; the open fails instead.
  int fd;
  do fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode_bits));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // The umask may have taken bits away; the new log gets exactly the bits of the
  // log as read, as an editor's save does. Where that is refused, the bits the
  // open gave stay, and they are never more open than those asked for.
  (void)fchmod(fd, static_cast<mode_t>(mode_bits));
  return fd;
}

int64_t posix_read(int fd, char* buffer, size_t size) {
  ssize_t n;
  do n = read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

bool posix_write(int fd, const char* buffer, size_t size) {
#if defined(__linux__)
  const off_t at = lseek(fd, 0, SEEK_CUR);
  const size_t total = size;
#endif
  while (size > 0) {
    const ssize_t n = write(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
  }
#if defined(__linux__)
  // The data starts on its way to the disk now, while the rest is being written,
  // so that the sync at the end waits for the last of it only. Only a hint: a
  // failure shows at the sync.
  if (at >= 0) (void)sync_file_range(fd, at, static_cast<off_t>(total), SYNC_FILE_RANGE_WRITE);
#endif
  return true;
}

bool posix_sync(int fd) {
  int r;
  do r = fsync(fd);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

bool posix_close(int fd) { return close(fd) == 0 || errno == EINTR; }

bool posix_rename_noreplace(const char* from, const char* to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  // The kernel refuses an existing target in the same step.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
#endif
  // A hard link is refused on an existing target just as atomically; the old name
  // goes once the new one holds the file.
  if (link(from, to) == 0) {
    if (unlink(from) == 0) return true;
    const int saved = errno;
    unlink(to);
    errno = saved;
    return false;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS &&
      errno != EXDEV)
    return false;
  // Last resort, for file systems with neither (FAT, some network shares): a test
  // for the target followed by a plain rename.
  struct stat st;
  if (lstat(to, &st) == 0 || errno != ENOENT) return false;
  return rename(from, to) == 0;
}

bool posix_remove(const char* path) { return unlink(path) == 0; }

bool posix_exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

void posix_sync_directory(const char* directory) {
  // Only "/" separates directories here; the backslash or colon of a DOS-style
  // argument is part of a name, and the files lie in the directory up to the last
  // "/".
  const std::string_view given(directory);
  const size_t slash = given.rfind('/');
  const std::string path(slash == std::string_view::npos ? std::string_view(".") : given.substr(0, slash + 1));
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

}  // namespace

void claim_standard_handles() {
  // Handles come lowest first: the null device takes each closed one of 0 to 2 in
  // turn, and the first handle above them is given back.
  for (;;) {
    const int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    if (fd > STDERR_FILENO) {
      close(fd);
      return;
    }
  }
}

bool console_uses_utf8() {
  const char* codeset = nullptr;
  if (std::setlocale(LC_CTYPE, "") != nullptr) codeset = nl_langinfo(CODESET);
  return codeset_says_utf8(codeset, std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                           std::getenv("LANG"));
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

const io_ops platform_io = {posix_open_read,        posix_create, posix_read,
                            posix_write,            posix_sync,   posix_close,
                            posix_rename_noreplace, posix_remove, posix_exists,
                            posix_sync_directory};

const io_ops* io = &platform_io;
