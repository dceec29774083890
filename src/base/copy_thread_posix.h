// The system's copy of the log and the converter, each on a thread of its own
// while the program reads the log (POSIX): the copy and convert slots of the io
// table (base/file_io.h), which base/file_io_posix.cpp fills with these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/file_io.h"

copy_result posix_start_copy(int from, int to, uint64_t offset, uint64_t end);
void posix_extend_copy(uint64_t end);
void posix_finish_copy(uint64_t end, bool sync);
copy_result posix_wait_copy();
copy_result posix_start_convert(int from, int to, uint64_t offset, uint64_t out_offset, uint64_t end,
                                text_converter convert);

// Writes all size bytes at offset; false on failure (the calls' own, which the
// converter writes with).
bool posix_write_at(int fd, const char* buffer, size_t size, uint64_t offset);
