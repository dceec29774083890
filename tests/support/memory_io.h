// Files in memory behind the program's I/O seam, with failures on request.
//
// While installed, every open, read, seek, write, sync, close, rename, delete,
// stamp, look, copy, conversion and link of the program works on the in-memory files
// below (an unnamed file lives with its handle until it is linked), and the n-th
// call of any one operation can be made to fail. Creating refuses a taken name, writes go to
// the end of the file, and every write counts as a change of the file, as on a
// real file system; something other than a regular file can stand under a name.
// A test may also have another program act just before the n-th call of any kind.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/file_io.h"

namespace test_support {

enum class io_call {
  open_read, create, read, write, sync, close, rename, remove, stamp, look, read_link, lock, sync_directory,
  create_unnamed, copy, write_at, truncate, link_unnamed, seek,
  // The converter's reads of the log, its writes of the new log and its sync.
  convert_read, convert_write, convert_sync, count
};

struct memory_file {
  std::string bytes;
  uint32_t mode_bits = 0644;
  bool regular = true;  // false: a directory, a link or a FIFO stands under the name
  // Not empty: a symbolic link (regular false) to this path, relative to the
  // link's directory unless it starts with "/". An open follows it.
  std::string link_to = std::string();
  bool locked = false;  // another process holds a lock on the file
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t id = 0;       // the file's number, kept across renames; 0 until first seen
  uint64_t changes = 0;  // writes so far: the file's modification time
  // The bytes a read gets to before it meets the end, whatever the size says (see
  // sync_loses).
  uint64_t readable = UINT64_MAX;
};

struct memory_fs {
  std::map<std::string, memory_file> files;
  // Calls made of each operation so far, and the number of the call (1-based) to
  // fail, 0 for none.
  uint32_t calls[static_cast<int>(io_call::count)] = {};
  uint32_t fail_at[static_cast<int>(io_call::count)] = {};
  // Largest read a call returns, so that reads come in small pieces.
  size_t read_size = 1 << 20;
  // Whether the file system has unnamed files and copies files itself; without
  // them the run takes the way with a temporary copy, or writes every piece.
  bool has_unnamed_files = true;
  bool copies = true;
  // Whether the converter can run; without it the pieces are written.
  bool converts = true;
  // What a look for what would refuse the run's renames finds.
  change_refusal refusal = change_refusal::none;
  // Whether the file system offers advisory locks.
  bool has_locks = true;
  // A file system that keeps only two-second times: a look by name shows the
  // time as stored, at an even second, while a handle shows it at full precision.
  bool two_second_times = false;
  // Whether a write moves the file's modification time; where it does not (FAT
  // through FUSE), only a truncation does.
  bool times_move = true;
  // A full FAT disk: a write that fails keeps this many of its bytes in the file
  // all the same, and the size is then counted up to the next multiple of
  // size_rounds_to (0: not at all) with zeros; a sync of a file written to makes
  // its last sync_loses bytes unreadable, its size unchanged, as the write and the
  // sync succeeded.
  size_t failed_write_keeps = 0;
  size_t size_rounds_to = 0;
  size_t sync_loses = 0;
  // Calls of every kind so far, and the one (1-based) before which meddle runs,
  // given the kind of that call, 0 for none: another program at work on the files
  // during the run.
  uint32_t all_calls = 0;
  uint32_t meddle_at = 0;
  std::function<void(io_call)> meddle;
  // Runs before every call, given its kind: another program that acts at a
  // moment the test picks by what the run does.
  std::function<void(io_call)> before_every;
};

extern memory_fs fs;

// Points the program's I/O at fs (emptied) until uninstall_memory_io().
void install_memory_io();
void uninstall_memory_io();

// What another program's write does to a file: bytes appended, the file changed.
void append_as_another_program(const std::string& path, const std::string& bytes);

// What another program's save does to a name: a new file in place of whatever
// stood there, which lives on for the handles open on it.
void replace_as_another_program(const std::string& path, const std::string& bytes);

// A symbolic link at path to target.
void make_link(const std::string& path, const std::string& target);

}  // namespace test_support
