// The program's few file operations, behind one thin seam.
//
// Every file the program touches is opened, read, written, synced, renamed and
// deleted through the table io points at. The platform's table is the default; a
// test or a fuzzer may point io at a table of its own (files in memory, a failing
// call) for as long as it needs. Handles are small non-negative integers; -1 is a
// failed open.
#pragma once

#include <cstddef>
#include <cstdint>

struct io_ops {
  // Opens an existing regular file for reading and stores its permission bits;
  // -1 when it is missing, is not a regular file or cannot be read.
  int (*open_read)(const char* path, uint32_t* mode_bits);
  // Creates a file for writing with the given permission bits (never more open
  // than those); -1 on failure. Only a new file is created: when the name is
  // taken, whatever holds it is left alone and the call fails.
  int (*create)(const char* path, uint32_t mode_bits);
  // Reads up to size bytes; the number read, 0 at the end of the file, -1 on error.
  int64_t (*read)(int handle, char* buffer, size_t size);
  // Writes all size bytes; false on failure.
  bool (*write)(int handle, const char* buffer, size_t size);
  // Flushes the file's data to stable storage; false on failure.
  bool (*sync)(int handle);
  // Closes the file; false when the close reports an error.
  bool (*close)(int handle);
  // Renames from to to, failing when to already exists or from is missing. Never
  // replaces an existing file.
  bool (*rename_noreplace)(const char* from, const char* to);
  // Deletes a file; false on failure.
  bool (*remove)(const char* path);
  // True when something is known to stand under the name; false when nothing
  // does or the platform cannot tell.
  bool (*exists)(const char* path);
  // Makes the renames and creations in a directory ("" for the current one)
  // durable. Where the platform cannot, it does nothing.
  void (*sync_directory)(const char* directory);
};

extern const io_ops platform_io;
extern const io_ops* io;

// Makes sure standard input, output and error are open, on the null device where
// they were closed. Otherwise the log, opened while one of them is closed, would
// take its handle, and a message meant for standard error would go into the log.
void claim_standard_handles();
