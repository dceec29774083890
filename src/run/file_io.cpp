#include "run/file_io.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

// Paths arrive as bytes in the system's ANSI code page, as the command line gave
// them; the wide calls take them converted.
std::wstring wide_path(const char* path) {
  const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

int win_open_read(const char* path, uint32_t* mode_bits) {
  const std::wstring w = wide_path(path);
  if (w.empty()) return -1;
  const int fd = _wopen(w.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -1;
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    return -1;
  }
  *mode_bits = static_cast<uint32_t>(st.st_mode & (_S_IREAD | _S_IWRITE));
  return fd;
}

int win_create(const char* path, uint32_t mode_bits) {
  const std::wstring w = wide_path(path);
  if (w.empty()) return -1;
  const int perm = (mode_bits & _S_IWRITE) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  return _wopen(w.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, perm);
}

int64_t win_read(int fd, char* buffer, size_t size) {
  const unsigned int chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(size);
  return _read(fd, buffer, chunk);
}

bool win_write(int fd, const char* buffer, size_t size) {
  while (size > 0) {
    const unsigned int chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(size);
    const int n = _write(fd, buffer, chunk);
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool win_sync(int fd) { return _commit(fd) == 0; }
bool win_close(int fd) { return _close(fd) == 0; }

// The name FileRenameInfo takes: the full path in the system's own form.
std::wstring native_full_path(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::wstring full(n, L'\0');
  const DWORD m = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (m == 0 || m >= n) return std::wstring();
  full.resize(m);
  if (full.compare(0, 4, L"\\\\?\\") == 0) return L"\\??\\" + full.substr(4);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\??\\UNC" + full.substr(1);
  return L"\\??\\" + full;
}

bool win_rename_noreplace(const char* from, const char* to) {
  const std::wstring f = wide_path(from), t = native_full_path(wide_path(to));
  if (f.empty() || t.empty()) return false;
  // MoveFileExW finds the file by its name and renames it in a later step; a second
  // run may rename the same file in between, and a target name that is the file's
  // own name is not refused, so both runs would think they hold it. The file is
  // held here with no sharing from the look-up to the rename instead, and the rename
  // does not replace an existing target.
  const HANDLE file = CreateFileW(f.c_str(), DELETE | SYNCHRONIZE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const size_t name_bytes = t.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, t.c_str(), name_bytes);
  const bool renamed = SetFileInformationByHandle(file, FileRenameInfo, info,
                                                  static_cast<DWORD>(buffer.size())) != 0;
  CloseHandle(file);
  return renamed;
}

bool win_remove(const char* path) {
  const std::wstring w = wide_path(path);
  if (w.empty()) return false;
  if (DeleteFileW(w.c_str()) != 0) return true;
  // Windows refuses to delete a read-only file, which POSIX does not: the pre-run
  // copy of a read-only log is read-only too. The attribute goes first, and comes
  // back when the delete still fails.
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
    return false;
  const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (SetFileAttributesW(w.c_str(), writable) == 0) return false;
  if (DeleteFileW(w.c_str()) != 0) return true;
  SetFileAttributesW(w.c_str(), attributes);
  return false;
}

bool win_exists(const char* path) {
  const std::wstring w = wide_path(path);
  return !w.empty() && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void win_sync_directory(const char*) {}

#else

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

#endif

}  // namespace

void claim_standard_handles() {
#ifndef _WIN32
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
#endif
}

#ifdef _WIN32
const io_ops platform_io = {win_open_read,        win_create, win_read,   win_write,
                            win_sync,             win_close,  win_rename_noreplace,
                            win_remove,           win_exists, win_sync_directory};
#else
const io_ops platform_io = {posix_open_read,        posix_create, posix_read,
                            posix_write,            posix_sync,   posix_close,
                            posix_rename_noreplace, posix_remove, posix_exists,
                            posix_sync_directory};
#endif

const io_ops* io = &platform_io;
