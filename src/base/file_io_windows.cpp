#include "base/file_io.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>

#include "base/errors.h"

namespace {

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

}  // namespace

// The console handles are the system's own; nothing to claim.
void claim_standard_handles() {}

bool console_uses_utf8() { return GetConsoleOutputCP() == CP_UTF8; }

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

const io_ops platform_io = {win_open_read,        win_create, win_read,   win_write,
                            win_sync,             win_close,  win_rename_noreplace,
                            win_remove,           win_exists, win_sync_directory};

const io_ops* io = &platform_io;
