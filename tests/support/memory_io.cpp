#include "support/memory_io.h"

#include <algorithm>
#include <vector>

#include "base/file_io.h"

namespace test_support {

memory_fs fs;

namespace {

struct open_file {
  std::string path;  // empty for an unnamed file, which lives in unnamed
  size_t offset = 0;
  bool writing = false;
  bool open = false;
  memory_file unnamed;
};

std::vector<open_file> handles;
uint64_t next_id = 1;
copy_result background_result = copy_result::done;
bool background_running = false;

// The one mapping: the bytes the file had when it was mapped.
struct memory_mapping {
  file_map* map = nullptr;
  int handle = -1;
  std::string bytes;
};
memory_mapping mapping;

bool fails(io_call call) {
  if (++fs.all_calls == fs.meddle_at && fs.meddle) fs.meddle(call);
  const int i = static_cast<int>(call);
  return ++fs.calls[i] == fs.fail_at[i];
}

int add_handle(const std::string& path, bool writing) {
  handles.push_back(open_file{path, 0, writing, true, memory_file{}});
  return static_cast<int>(handles.size() - 1);
}

// The file a handle works on: a named one is looked up by its name at each call,
// as the handles of a real file system follow the file, not the name; none of
// the program's handles outlives a rename of its file.
memory_file& file_of(int handle) {
  open_file& f = handles.at(static_cast<size_t>(handle));
  return f.path.empty() ? f.unnamed : fs.files[f.path];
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

memory_file new_file(const file_stamp& like) {
  memory_file f;
  f.mode_bits = like.mode_bits;
  f.owner = like.owner;
  f.group = like.group;
  f.id = next_id++;
  return f;
}

int m_create(const char* path, const file_stamp& like) {
  if (fails(io_call::create)) return -1;
  if (fs.files.count(path) != 0) return -1;
  fs.files[path] = new_file(like);
  return add_handle(path, true);
}

int64_t m_read(int handle, char* buffer, size_t size) {
  if (fails(io_call::read)) return -1;
  open_file& f = handles.at(static_cast<size_t>(handle));
  const std::string& bytes = file_of(handle).bytes;
  size_t n = f.offset < bytes.size() ? bytes.size() - f.offset : 0;
  if (n > size) n = size;
  if (n > fs.read_size) n = fs.read_size;
  bytes.copy(buffer, n, f.offset);
  f.offset += n;
  return static_cast<int64_t>(n);
}

bool m_write(int handle, const char* buffer, size_t size) {
  if (fails(io_call::write)) return false;
  memory_file& f = file_of(handle);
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
  const open_file& f = handles.at(static_cast<size_t>(handle));
  if (!f.path.empty() && fs.files.count(f.path) == 0) return false;
  *stamp = stamp_of(file_of(handle));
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

int m_create_unnamed(const char*, const file_stamp& like) {
  if (fails(io_call::create_unnamed) || !fs.has_unnamed_files) return -1;
  const int handle = add_handle("", true);
  handles.back().unnamed = new_file(like);
  return handle;
}

copy_result m_copy(int from, int to, uint64_t offset, uint64_t length) {
  if (!fs.copies) return copy_result::unsupported;
  if (fails(io_call::copy)) return copy_result::failed;
  const std::string& source = file_of(from).bytes;
  memory_file& target = file_of(to);
  const uint64_t n = offset >= source.size() ? 0 : std::min<uint64_t>(length, source.size() - offset);
  if (target.bytes.size() < offset + n) target.bytes.resize(offset + n);
  target.bytes.replace(offset, n, source, offset, n);
  ++target.changes;
  return copy_result::done;
}

// Files in memory are copied at once: the result is the one a copy in the
// background gives, which is the point of it.
bool m_start_copy(int from, int to, uint64_t offset, uint64_t length) {
  if (background_running) return false;
  background_result = m_copy(from, to, offset, length);
  background_running = true;
  return true;
}

copy_result m_wait_copy() {
  if (!background_running) return copy_result::failed;
  background_running = false;
  return background_result;
}

bool m_write_at(int handle, const char* buffer, size_t size, uint64_t offset) {
  if (fails(io_call::write_at)) return false;
  memory_file& f = file_of(handle);
  if (f.bytes.size() < offset + size) f.bytes.resize(offset + size);
  f.bytes.replace(offset, size, buffer, size);
  ++f.changes;
  return true;
}

bool m_truncate(int handle, uint64_t size) {
  if (fails(io_call::truncate)) return false;
  memory_file& f = file_of(handle);
  f.bytes.resize(size);
  ++f.changes;
  return true;
}

bool m_link_unnamed(int handle, const char* path) {
  if (fails(io_call::link_unnamed)) return false;
  open_file& f = handles.at(static_cast<size_t>(handle));
  if (!f.path.empty() || fs.files.count(path) != 0) return false;
  fs.files[path] = f.unnamed;
  f.path = path;
  return true;
}

// A file cut short since it was mapped: the mapping reads as zeros from the new
// end on, and says so.
// A file whose name is gone lives on while it is open, as on a real file system.
void notice_cut() {
  const open_file& f = handles.at(static_cast<size_t>(mapping.handle));
  if (!f.path.empty() && fs.files.count(f.path) == 0) return;
  const size_t now = file_of(mapping.handle).bytes.size();
  if (now >= mapping.bytes.size()) return;
  std::fill(mapping.bytes.begin() + static_cast<long>(now), mapping.bytes.end(), '\0');
  mapping.map->cut = 1;
}

bool m_map(int handle, uint64_t size, file_map* map) {
  if (fails(io_call::map) || !fs.maps || mapping.map != nullptr) return false;
  const std::string& bytes = file_of(handle).bytes;
  mapping.map = map;
  mapping.handle = handle;
  mapping.bytes = bytes.substr(0, static_cast<size_t>(size));
  mapping.bytes.resize(static_cast<size_t>(size), '\0');
  *map = file_map{};
  map->bytes = mapping.bytes.data();
  map->size = size;
  if (bytes.size() < size) notice_cut();
  return true;
}

void m_walk_map(file_map* map, uint64_t passed) {
  (void)fails(io_call::walk_map);
  if (mapping.map != map) return;
  fs.map_passed = std::max(fs.map_passed, passed);
  map->released = std::max(map->released, passed);
  notice_cut();
}

void m_unmap(file_map* map) {
  if (mapping.map != map) return;
  mapping = memory_mapping{};
  map->bytes = nullptr;
}

const io_ops memory_ops = {m_open_read,      m_create,      m_read,         m_write,       m_sync,
                           m_close,          m_stamp,       m_rename,       m_remove,      m_look,
                           m_sync_directory, m_create_unnamed, m_copy,      m_start_copy,  m_wait_copy,
                           m_write_at,       m_truncate,    m_link_unnamed, m_map,         m_walk_map,
                           m_unmap};

}  // namespace

void install_memory_io() {
  fs = memory_fs{};
  handles.clear();
  background_running = false;
  mapping = memory_mapping{};
  io = &memory_ops;
}

void uninstall_memory_io() { io = &platform_io; }

void append_as_another_program(const std::string& path, const std::string& bytes) {
  memory_file& f = fs.files[path];
  f.bytes += bytes;
  ++f.changes;
}

}  // namespace test_support
