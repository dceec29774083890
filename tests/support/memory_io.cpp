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
uint64_t next_id = 1;

bool fails(io_call call) {
  if (++fs.all_calls == fs.meddle_at && fs.meddle) fs.meddle(call);
  const int i = static_cast<int>(call);
  return ++fs.calls[i] == fs.fail_at[i];
}

int add_handle(const std::string& path, bool writing) {
  handles.push_back(open_file{path, 0, writing, true});
  return static_cast<int>(handles.size() - 1);
}

// A file's number is given the first time the program sees the file, so that a
// test may put files into fs.files without numbering them.
file_stamp stamp_of(memory_file& f) {
  if (f.id == 0) f.id = next_id++;
  file_stamp s;
  s.file_id = f.id;
  s.size = f.bytes.size();
  s.modified_ns = static_cast<int64_t>(f.changes);
  s.mode_bits = f.mode_bits;
  s.owner = f.owner;
  s.group = f.group;
  return s;
}

int m_open_read(const char* path, file_stamp* stamp) {
  if (fails(io_call::open_read)) return -1;
  auto it = fs.files.find(path);
  if (it == fs.files.end() || !it->second.regular) return -1;
  *stamp = stamp_of(it->second);
  return add_handle(path, false);
}

int m_create(const char* path, const file_stamp& like) {
  if (fails(io_call::create)) return -1;
  if (fs.files.count(path) != 0) return -1;
  memory_file f;
  f.mode_bits = like.mode_bits;
  f.owner = like.owner;
  f.group = like.group;
  f.id = next_id++;
  fs.files[path] = f;
  return add_handle(path, true);
}

int64_t m_read(int handle, char* buffer, size_t size) {
  if (fails(io_call::read)) return -1;
  open_file& f = handles.at(static_cast<size_t>(handle));
  const std::string& bytes = fs.files[f.path].bytes;
  size_t n = f.offset < bytes.size() ? bytes.size() - f.offset : 0;
  if (n > size) n = size;
  if (n > fs.read_size) n = fs.read_size;
  bytes.copy(buffer, n, f.offset);
  f.offset += n;
  return static_cast<int64_t>(n);
}

bool m_write(int handle, const char* buffer, size_t size) {
  if (fails(io_call::write)) return false;
  memory_file& f = fs.files[handles.at(static_cast<size_t>(handle)).path];
  f.bytes.append(buffer, size);
  ++f.changes;
  return true;
}

bool m_sync(int) { return !fails(io_call::sync); }

bool m_close(int handle) {
  handles.at(static_cast<size_t>(handle)).open = false;
  return !fails(io_call::close);
}

bool m_stamp(int handle, file_stamp* stamp) {
  if (fails(io_call::stamp)) return false;
  auto it = fs.files.find(handles.at(static_cast<size_t>(handle)).path);
  if (it == fs.files.end()) return false;
  *stamp = stamp_of(it->second);
  return true;
}

bool m_rename(const char* from, const char* to) {
  if (fails(io_call::rename)) return false;
  auto it = fs.files.find(from);
  if (it == fs.files.end() || fs.files.count(to) != 0) return false;
  memory_file moved = it->second;
  if (moved.id == 0) moved.id = next_id++;
  fs.files.erase(it);
  fs.files[to] = moved;
  return true;
}

bool m_remove(const char* path) {
  if (fails(io_call::remove)) return false;
  return fs.files.erase(path) == 1;
}

name_kind m_look(const char* path, file_stamp* stamp) {
  if (fails(io_call::look)) return name_kind::unknown;
  auto it = fs.files.find(path);
  if (it == fs.files.end()) return name_kind::nothing;
  if (!it->second.regular) return name_kind::other;
  *stamp = stamp_of(it->second);
  return name_kind::regular;
}

bool m_sync_directory(const char*, int) { return !fails(io_call::sync_directory); }

const io_ops memory_ops = {m_open_read, m_create, m_read,   m_write, m_sync,          m_close,
                           m_stamp,     m_rename, m_remove, m_look,  m_sync_directory};

}  // namespace

void install_memory_io() {
  fs = memory_fs{};
  handles.clear();
  io = &memory_ops;
}

void uninstall_memory_io() { io = &platform_io; }

void append_as_another_program(const std::string& path, const std::string& bytes) {
  memory_file& f = fs.files[path];
  f.bytes += bytes;
  ++f.changes;
}

}  // namespace test_support
