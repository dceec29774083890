#include "base/file_io.h"
#include "base/noted_call.h"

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

// The stamp of an open file, from the system's own record of it: the volume and
// file index name the file, the last write time (in 100 ns) tells a change.
bool stamp_of_handle(HANDLE file, file_stamp* stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) == 0) return false;
  stamp->device = info.dwVolumeSerialNumber;
  stamp->file_id = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  stamp->size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  const uint64_t written = static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                           info.ftLastWriteTime.dwLowDateTime;
  // FILETIME counts 100 ns from 1601-01-01; 11644473600 seconds lie before 1970.
  stamp->modified_ns = (static_cast<int64_t>(written) - 116444736000000000LL) * 100;
  stamp->mode_bits = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? _S_IREAD : (_S_IREAD | _S_IWRITE);
  stamp->owner = stamp->group = 0;
  return true;
}

bool win_stamp(int fd, file_stamp* stamp) {
  const intptr_t os_handle = _get_osfhandle(fd);
  if (os_handle == -1) return false;
  return stamp_of_handle(reinterpret_cast<HANDLE>(os_handle), stamp);
}

int win_open_read(const char* path, file_stamp* stamp) {
  const std::wstring w = wide_path(path);
  if (w.empty()) return -1;
  const int fd = _wopen(w.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -1;
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG || !win_stamp(fd, stamp)) {
    _close(fd);
    return -1;
  }
  return fd;
}

// Windows files have no owner that a program could pass on here: the new log
// gets the creator's, as every save by an editor does, and the read-only
// attribute of the log as read.
int win_create(const char* path, const file_stamp& like) {
  const std::wstring w = wide_path(path);
  if (w.empty()) return -1;
  const int perm = (like.mode_bits & _S_IWRITE) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  return _wopen(w.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, perm);
}

int64_t win_read(int fd, char* buffer, size_t size) {
  const unsigned int chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(size);
  return _read(fd, buffer, chunk);
}

size_t win_write(int fd, const char* buffer, size_t size) {
  size_t moved = 0;
  while (moved < size) {
    const size_t left = size - moved;
    const unsigned int chunk = left > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(left);
    const int n = _write(fd, buffer + moved, chunk);
    if (n <= 0) return moved;
    moved += static_cast<size_t>(n);
  }
  return moved;
}

bool win_seek(int fd, uint64_t offset) {
  return offset <= static_cast<uint64_t>(INT64_MAX) && _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0;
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

name_kind win_look(const char* path, file_stamp* stamp) {
  const std::wstring w = wide_path(path);
  if (w.empty()) return name_kind::unknown;
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? name_kind::nothing
                                                                            : name_kind::unknown;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0)
    return name_kind::other;
  // Opened for no access at all, sharing everything, so that the look disturbs no
  // other program that holds the file.
  const HANDLE file = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return name_kind::unknown;
  const bool stamped = stamp_of_handle(file, stamp);
  CloseHandle(file);
  return stamped ? name_kind::regular : name_kind::unknown;
}

// The program follows no links on Windows: a log's name is taken as the file it
// names, as cmd and the editors there take it.
link_kind win_read_link(const char*, std::string*) { return link_kind::not_a_link; }

// The rename above holds the file without sharing from its look-up on, which is
// the lock a second run meets; no advisory lock besides.
lock_result win_lock(int) { return lock_result::unsupported; }

// Windows gives a program no way to make a directory's entries durable; NTFS
// keeps them in its journal by itself.
bool win_sync_directory(const char*, int) { return true; }

// Windows has no unnamed files that could take a name later, and no copy by the
// system at a chosen offset: the new log always takes the way with a temporary
// copy there, and the converter, which makes only an unnamed new log, never runs.
int win_create_unnamed(const char*, const file_stamp&) { return no_unnamed_files; }
copy_result win_start_copy(int, int, uint64_t, uint64_t) { return copy_result::unsupported; }
void win_extend_copy(uint64_t) {}
void win_finish_copy(uint64_t, bool) {}
copy_result win_wait_copy() { return copy_result::failed; }
// Who may rename here is a matter of the file's and the directory's access
// lists, which only the rename itself weighs: the run finds out by trying.
change_refusal win_look_for_refusal(const char*) { return change_refusal::none; }

copy_result win_start_convert(int, int, uint64_t, uint64_t, uint64_t, text_converter) {
  return copy_result::unsupported;
}
bool win_write_at(int, const char*, size_t, uint64_t) { return false; }
bool win_truncate(int, uint64_t) { return false; }
bool win_link_unnamed(int, const char*) { return false; }

}  // namespace

// The console handles are the system's own; nothing to claim.
void claim_standard_handles() {}

namespace {

void clear_last_error() { SetLastError(0); }
int last_error() { return static_cast<int>(GetLastError()); }

// A call of the table that notes why it failed.
template <auto call, auto failed>
constexpr auto noted = &io_noting::noting<call, failed, clear_last_error, last_error>::run;

}  // namespace

std::atomic<int> io_failure_reason{0};

const io_ops platform_io = {
    .open_read = noted<win_open_read, io_noting::no_handle>,
    .create = noted<win_create, io_noting::no_handle>,
    .read = noted<win_read, io_noting::read_error>,
    .write = io_noting::noting_write<win_write, clear_last_error, last_error>,
    .sync = noted<win_sync, io_noting::refused>,
    .close = noted<win_close, io_noting::refused>,
    .stamp = noted<win_stamp, io_noting::refused>,
    .rename_noreplace = noted<win_rename_noreplace, io_noting::refused>,
    .remove = noted<win_remove, io_noting::refused>,
    .look = noted<win_look, io_noting::unknown_kind>,
    .read_link = win_read_link,
    .lock = win_lock,
    .sync_directory = win_sync_directory,
    .create_unnamed = win_create_unnamed,
    .start_copy = win_start_copy,
    .extend_copy = win_extend_copy,
    .finish_copy = win_finish_copy,
    .wait_copy = win_wait_copy,
    .write_at = win_write_at,
    .truncate = win_truncate,
    .link_unnamed = win_link_unnamed,
    .seek = noted<win_seek, io_noting::refused>,
    .start_convert = win_start_convert,
    .look_for_refusal = win_look_for_refusal,
};

const io_ops* io = &platform_io;
