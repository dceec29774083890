// Files in memory behind the program's I/O seam, with failures on request.
//
// While installed, every open, read, write, sync, close, rename and delete of the
// program works on the in-memory files below, and the n-th call of any one
// operation can be made to fail.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace test_support {

enum class io_call { open_read, create, read, write, sync, close, rename, remove, count };

struct memory_file {
  std::string bytes;
  uint32_t mode_bits = 0644;
};

struct memory_fs {
  std::map<std::string, memory_file> files;
  // Calls made of each operation so far, and the number of the call (1-based) to
  // fail, 0 for none.
  uint32_t calls[static_cast<int>(io_call::count)] = {};
  uint32_t fail_at[static_cast<int>(io_call::count)] = {};
  // Largest read a call returns, so that reads come in small pieces.
  size_t read_size = 1 << 20;
};

extern memory_fs fs;

// Points the program's I/O at fs (emptied) until uninstall_memory_io().
void install_memory_io();
void uninstall_memory_io();

}  // namespace test_support
