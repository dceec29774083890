#include "support/memory_io.h"

#include <algorithm>
#include <vector>

#include "base/file_io.h"

namespace test_support {

memory_fs fs;

namespace {

struct open_file {
  std::string path;  // the name the file had when last seen
  uint64_t id = 0;   // the file's number: a handle follows the file, not the name
  size_t offset = 0;
  bool writing = false;
  bool open = false;
  bool named = false;
  memory_file own;  // an unnamed file, or one whose last name went while it was open
};

std::vector<open_file> handles;
uint64_t next_id = 1;

bool fails(io_call call) {
  if (fs.before_every) fs.before_every(call);
  if (++fs.all_calls == fs.meddle_at && fs.meddle) fs.meddle(call);
  const int i = static_cast<int>(call);
  return ++fs.calls[i] == fs.fail_at[i];
}

int add_handle(const std::string& path, uint64_t id, bool writing) {
  open_file f;
  f.path = path;
  f.id = id;
  f.writing = writing;
  f.open = true;
  f.named = !path.empty();
  handles.push_back(f);
  return static_cast<int>(handles.size() - 1);
}

// The file a handle works on, as the handles of a real file system follow the
// file and not the name: a named one wherever it stands now, found by its number;
// one whose last name went lives on with the handle.
memory_file& file_of(int handle) {
  open_file& f = handles.at(static_cast<size_t>(handle));
  if (!f.named) return f.own;
  const auto it = fs.files.find(f.path);
  if (it != fs.files.end() && it->second.id == f.id) return it->second;
  for (auto& [name, file] : fs.files)
    if (file.id == f.id) {
      f.path = name;
      return file;
    }
  f.named = false;
  return f.own;
}

// A file that loses its last name keeps what it holds for the handles open on it.
void keep_for_handles(const memory_file& file) {
  for (open_file& f : handles)
    if (f.open && f.named && f.id == file.id && file.id != 0) {
      f.own = file;
      f.named = false;
    }
}

// A file's number is given the first time the program sees the file, so that a
// test may put files into fs.files without numbering them. Its time is the
// number of its changes, in steps of 1.3 s, so that with two-second times a look
// by name shows another time than the handle for most of them.
file_stamp stamp_of(memory_file& f, bool by_name) {
  if (f.id == 0) f.id = next_id++;
  file_stamp s;
  s.file_id = f.id;
  s.size = f.bytes.size();
  s.modified_ns = static_cast<int64_t>(f.changes) * 1300000000;
  if (by_name && fs.two_second_times) s.modified_ns -= s.modified_ns % 2000000000;
  s.mode_bits = f.mode_bits;
  s.owner = f.owner;
  s.group = f.group;
  return s;
}

// The directory of a path: up to its last "/".
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name a path comes to after the links it names, as an open follows them;
// empty for a loop.
std::string followed(std::string path) {
  for (int links = 0; links <= 40; ++links) {
    const auto it = fs.files.find(path);
    if (it == fs.files.end() || it->second.link_to.empty()) return path;
    const std::string& to = it->second.link_to;
    path = to[0] == '/' ? to : directory_of(path) + to;
  }
  return "";
}

int m_open_read(const char* path, file_stamp* stamp) {
  if (fails(io_call::open_read)) return -1;
  const std::string name = followed(path);
  auto it = fs.files.find(name);
  if (it == fs.files.end() || !it->second.regular) return -1;
  *stamp = stamp_of(it->second, false);
  return add_handle(name, it->second.id, false);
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
  return add_handle(path, fs.files[path].id, true);
}

int64_t m_read(int handle, char* buffer, size_t size) {
  if (fails(io_call::read)) return -1;
  open_file& f = handles.at(static_cast<size_t>(handle));
  const memory_file& file = file_of(handle);
  const size_t readable = std::min<uint64_t>(file.bytes.size(), file.readable);
  size_t n = f.offset < readable ? readable - f.offset : 0;
  if (n > size) n = size;
  if (n > fs.read_size) n = fs.read_size;
  // A file cut short behind the offset reads as at its end.
  if (n != 0) file.bytes.copy(buffer, n, f.offset);
  f.offset += n;
  return static_cast<int64_t>(n);
}

bool m_seek(int handle, uint64_t offset) {
  if (fails(io_call::seek)) return false;
  handles.at(static_cast<size_t>(handle)).offset = static_cast<size_t>(offset);
  return true;
}

// A write changes the file's time, where the file system moves it.
void written_to(memory_file& f) {
  if (fs.times_move) ++f.changes;
}

size_t m_write(int handle, const char* buffer, size_t size) {
  const bool failed = fails(io_call::write);
  // The file found after the call's moment, at which another program may have
  // saved a file of its own under the name: the write goes to the file the handle
  // has open, never to that one.
  memory_file& f = file_of(handle);
  if (failed) {
    // What a full FAT disk keeps of a write it refuses.
    f.bytes.append(buffer, std::min(size, fs.failed_write_keeps));
    if (fs.size_rounds_to != 0 && f.bytes.size() % fs.size_rounds_to != 0)
      f.bytes.resize(f.bytes.size() + fs.size_rounds_to - f.bytes.size() % fs.size_rounds_to, '\0');
    return 0;
  }
  f.bytes.append(buffer, size);
  written_to(f);
  return size;
}

bool m_sync(int handle) {
  if (fails(io_call::sync)) return false;
  memory_file& f = file_of(handle);
  if (fs.sync_loses != 0 && handles.at(static_cast<size_t>(handle)).writing)
    f.readable = f.bytes.size() - std::min<size_t>(f.bytes.size(), fs.sync_loses);
  return true;
}

bool m_close(int handle) {
  handles.at(static_cast<size_t>(handle)).open = false;
  return !fails(io_call::close);
}

bool m_stamp(int handle, file_stamp* stamp) {
  if (fails(io_call::stamp)) return false;
  *stamp = stamp_of(file_of(handle), false);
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
  const auto it = fs.files.find(path);
  if (it == fs.files.end()) return false;
  keep_for_handles(it->second);
  fs.files.erase(it);
  return true;
}

name_kind m_look(const char* path, file_stamp* stamp) {
  if (fails(io_call::look)) return name_kind::unknown;
  auto it = fs.files.find(path);
  if (it == fs.files.end()) return name_kind::nothing;
  if (!it->second.regular) return name_kind::other;
  *stamp = stamp_of(it->second, true);
  return name_kind::regular;
}

link_kind m_read_link(const char* path, std::string* target) {
  if (fails(io_call::read_link)) return link_kind::unknown;
  const auto it = fs.files.find(path);
  if (it == fs.files.end() || it->second.link_to.empty()) return link_kind::not_a_link;
  *target = it->second.link_to;
  return link_kind::link;
}

lock_result m_lock(int handle) {
  if (fails(io_call::lock) || !fs.has_locks) return lock_result::unsupported;
  memory_file& f = file_of(handle);
  return f.locked ? lock_result::busy : lock_result::held;
}

bool m_sync_directory(const char*, int) { return !fails(io_call::sync_directory); }

int m_create_unnamed(const char*, const file_stamp& like) {
  if (!fs.has_unnamed_files) return no_unnamed_files;
  if (fails(io_call::create_unnamed)) return -1;
  const int handle = add_handle("", 0, true);
  handles.back().own = new_file(like);
  handles.back().id = handles.back().own.id;
  return handle;
}

// Files in memory are copied at once, each part as soon as the copy may go to
// it: the result is the one a copy in the background gives, which is the point of
// it.
struct memory_copy {
  bool running = false;
  int from = -1;
  int to = -1;
  uint64_t done = 0;
  copy_result result = copy_result::done;
  // The converter's: where its next byte goes, what makes it, and whether the
  // text or the file has ended.
  bool converting = false;
  uint64_t out_done = 0;
  text_converter convert = nullptr;
  bool source_ended = false;
  uint64_t limit = 0;  // the end it was last given
};

memory_copy background;

// The converter at once, piece by piece as the platform's goes: each whole piece
// of copy_step once end has passed it, the last once the end is set; each read
// at most fs.read_size bytes.
void convert_to(uint64_t end, bool last) {
  memory_copy& b = background;
  b.limit = end;
  while (b.result == copy_result::done && b.done < end && !b.source_ended) {
    const uint64_t boundary = (b.done / copy_step + 1) * copy_step;
    if (end < boundary && !last) return;
    const uint64_t to = std::min(end, boundary);
    std::string piece;
    while (b.done + piece.size() < to) {
      if (fails(io_call::convert_read)) {
        b.result = copy_result::failed;
        return;
      }
      const std::string& source = file_of(b.from).bytes;
      const uint64_t at = b.done + piece.size();
      if (at >= source.size()) break;
      const uint64_t n = std::min<uint64_t>({to - at, source.size() - at, fs.read_size});
      piece.append(source, at, n);
    }
    std::vector<char> out(2 * piece.size() + 16);
    bool ended = false;
    const size_t made = b.convert(piece.data(), piece.size(), out.data(), &ended);
    if (made > 0) {
      if (fails(io_call::convert_write)) {
        b.result = copy_result::failed;
        return;
      }
      memory_file& target = file_of(b.to);
      if (target.bytes.size() < b.out_done + made) target.bytes.resize(b.out_done + made);
      target.bytes.replace(b.out_done, made, out.data(), made);
      ++target.changes;
    }
    b.out_done += made;
    b.done += piece.size();
    b.source_ended = ended || b.done < to;
  }
}

// Copies up to end; a failure is the copy's result from then on.
void copy_to(uint64_t end) {
  if (background.result != copy_result::done || end <= background.done) return;
  if (fails(io_call::copy)) {
    background.result = copy_result::failed;
    return;
  }
  const std::string& source = file_of(background.from).bytes;
  memory_file& target = file_of(background.to);
  const uint64_t at = background.done;
  const uint64_t n = at >= source.size() ? 0 : std::min<uint64_t>(end - at, source.size() - at);
  if (target.bytes.size() < at + n) target.bytes.resize(at + n);
  // A source cut short below what was copied gives nothing more, as the system's
  // copy does past the end of its file.
  if (n != 0) target.bytes.replace(at, n, source, at, n);
  ++target.changes;
  background.done = end;
}

copy_result m_start_copy(int from, int to, uint64_t offset, uint64_t end) {
  if (background.running) return copy_result::failed;
  if (!fs.copies) return copy_result::unsupported;
  background = memory_copy{true, from, to, offset, copy_result::done};
  copy_to(end);
  if (background.result == copy_result::done) return copy_result::done;
  background.running = false;
  return copy_result::failed;
}

copy_result m_start_convert(int from, int to, uint64_t offset, uint64_t out_offset, uint64_t end,
                            text_converter convert) {
  if (background.running) return copy_result::failed;
  if (!fs.converts) return copy_result::unsupported;
  background = memory_copy{};
  background.running = true;
  background.from = from;
  background.to = to;
  background.done = offset;
  background.converting = true;
  background.out_done = out_offset;
  background.convert = convert;
  convert_to(end, false);
  return copy_result::done;
}

void m_extend_copy(uint64_t end) {
  if (!background.running) return;
  if (background.converting) convert_to(end, false);
  else copy_to(end);
}

void m_finish_copy(uint64_t end, bool sync) {
  if (!background.running) return;
  if (!background.converting) {
    copy_to(end);
    return;
  }
  convert_to(end, true);
  if (sync && background.result == copy_result::done && fails(io_call::convert_sync))
    background.result = copy_result::failed;
}

copy_result m_wait_copy() {
  if (!background.running) return copy_result::failed;
  // Not told where to stop: it stops at the end it was last given.
  if (background.converting) convert_to(background.limit, true);
  background.running = false;
  return background.result;
}

bool m_write_at(int handle, const char* buffer, size_t size, uint64_t offset) {
  if (fails(io_call::write_at)) return false;
  memory_file& f = file_of(handle);
  if (f.bytes.size() < offset + size) f.bytes.resize(offset + size);
  f.bytes.replace(offset, size, buffer, size);
  written_to(f);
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
  if (f.named || !f.path.empty() || fs.files.count(path) != 0) return false;
  fs.files[path] = f.own;
  f.path = path;
  f.named = true;
  return true;
}

change_refusal m_look_for_refusal(const char*) { return fs.refusal; }

const io_ops memory_ops = {
    .open_read = m_open_read,
    .create = m_create,
    .read = m_read,
    .write = m_write,
    .sync = m_sync,
    .close = m_close,
    .stamp = m_stamp,
    .rename_noreplace = m_rename,
    .remove = m_remove,
    .look = m_look,
    .read_link = m_read_link,
    .lock = m_lock,
    .sync_directory = m_sync_directory,
    .create_unnamed = m_create_unnamed,
    .start_copy = m_start_copy,
    .extend_copy = m_extend_copy,
    .finish_copy = m_finish_copy,
    .wait_copy = m_wait_copy,
    .write_at = m_write_at,
    .truncate = m_truncate,
    .link_unnamed = m_link_unnamed,
    .seek = m_seek,
    .start_convert = m_start_convert,
    .look_for_refusal = m_look_for_refusal,
};

}  // namespace

void install_memory_io() {
  fs = memory_fs{};
  handles.clear();
  background = memory_copy{};
  io = &memory_ops;
}

void uninstall_memory_io() { io = &platform_io; }

void append_as_another_program(const std::string& path, const std::string& bytes) {
  memory_file& f = fs.files[path];
  f.bytes += bytes;
  ++f.changes;
}

void replace_as_another_program(const std::string& path, const std::string& bytes) {
  const auto it = fs.files.find(path);
  memory_file saved;
  if (it != fs.files.end()) {
    keep_for_handles(it->second);
    saved.mode_bits = it->second.mode_bits;
  }
  saved.bytes = bytes;
  saved.id = next_id++;
  fs.files[path] = saved;
}

void make_link(const std::string& path, const std::string& target) {
  memory_file link;
  link.regular = false;
  link.link_to = target;
  fs.files[path] = link;
}

}  // namespace test_support
