#include "support/memory_io.h"

#include <vector>

#include "base/file_io.h"

namespace test_support {

memory_fs fs;

namespace {

struct open_file {
  std::string path;
  size_t offset = 0;
  bool writing = false;
  bool open = false;
};

std::vector<open_file> handles;

bool fails(io_call call) {
  const int i = static_cast<int>(call);
  return ++fs.calls[i] == fs.fail_at[i];
}

int add_handle(const std::string& path, bool writing) {
  handles.push_back(open_file{path, 0, writing, true});
  return static_cast<int>(handles.size() - 1);
}

int m_open_read(const char* path, uint32_t* mode_bits) {
  if (fails(io_call::open_read)) return -1;
  auto it = fs.files.find(path);
  if (it == fs.files.end()) return -1;
  *mode_bits = it->second.mode_bits;
  return add_handle(path, false);
}

int m_create(const char* path, uint32_t mode_bits) {
  if (fails(io_call::create)) return -1;
  fs.files[path] = memory_file{std::string(), mode_bits};
  return add_handle(path, true);
}

int64_t m_read(int handle, char* buffer, size_t size) {
  if (fails(io_call::read)) return -1;
  open_file& f = handles.at(static_cast<size_t>(handle));
  const std::string& bytes = fs.files[f.path].bytes;
  size_t n = bytes.size() - f.offset;
  if (n > size) n = size;
  if (n > fs.read_size) n = fs.read_size;
  bytes.copy(buffer, n, f.offset);
  f.offset += n;
  return static_cast<int64_t>(n);
}

bool m_write(int handle, const char* buffer, size_t size) {
  if (fails(io_call::write)) return false;
  fs.files[handles.at(static_cast<size_t>(handle)).path].bytes.append(buffer, size);
  return true;
}

bool m_sync(int) { return !fails(io_call::sync); }

bool m_close(int handle) {
  handles.at(static_cast<size_t>(handle)).open = false;
  return !fails(io_call::close);
}

bool m_rename(const char* from, const char* to) {
  if (fails(io_call::rename)) return false;
  auto it = fs.files.find(from);
  if (it == fs.files.end() || fs.files.count(to) != 0) return false;
  fs.files[to] = it->second;
  fs.files.erase(from);
  return true;
}

bool m_remove(const char* path) {
  if (fails(io_call::remove)) return false;
  return fs.files.erase(path) == 1;
}

bool m_exists(const char* path) { return fs.files.count(path) != 0; }

void m_sync_directory(const char*) {}

const io_ops memory_ops = {m_open_read, m_create, m_read,   m_write,  m_sync,          m_close,
                           m_rename,    m_remove, m_exists, m_sync_directory};

}  // namespace

void install_memory_io() {
  fs = memory_fs{};
  handles.clear();
  io = &memory_ops;
}

void uninstall_memory_io() { io = &platform_io; }

}  // namespace test_support
