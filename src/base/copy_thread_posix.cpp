// The system's copy of the log and the converter, on a thread of their own.
#include "base/copy_thread_posix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// The system copies length bytes at offset; *copied tells how many it did. A
// refusal before any byte (the system or the file system cannot copy these
// files) is unsupported; the file ending early is no failure: it has changed
// under the run, which the check of the log as read then reports.
copy_result posix_copy(int from, int to, uint64_t offset, uint64_t length, uint64_t* copied) {
  *copied = 0;
#if defined(__linux__)
  auto in = static_cast<off_t>(offset), out = static_cast<off_t>(offset);
  while (*copied < length) {
    const ssize_t n = copy_file_range(from, &in, to, &out, length - *copied, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
                               errno == EBADF || errno == ENOTSUP;
      return unsupported && *copied == 0 ? copy_result::unsupported : copy_result::failed;
    }
    if (n == 0) break;
    *copied += static_cast<uint64_t>(n);
  }
  return copy_result::done;
#else
  (void)from;
  (void)to;
  (void)offset;
  (void)length;
  return copy_result::unsupported;
#endif
}

// The system's copy of the log runs on a thread of its own while the program
// reads and parses the same file: the copy is the kernel's work and the parse the
// program's, each about as long as the other, and neither needs the other's
// result. The copy follows the reader: it never copies past what the reader has
// taken from the file, so that it stops at a Ctrl-Z that ends the text, and a
// tail after it costs nothing. The thread makes no call but the copy and, at its
// end, the sync of the copied data, which so overlaps with the program's work
// after the reading; the program waits for the thread before it writes anything
// at or past the copy's start and before it reads the result, so the new log's
// bytes never depend on which of the two is faster.
struct background_copy {
  pthread_t thread{};
  bool running = false;
  int from = -1;
  int to = -1;
  uint64_t done = 0;  // the copy's end so far, the thread's own once it runs
  bool source_ended = false;
  bool sync = false;
  // The end the copy may go to; with last_end set, where it stops.
  std::atomic<uint64_t> limit{0};
  copy_result result = copy_result::done;
  // The converter's: where its next byte goes in to, and what makes it.
  uint64_t out_done = 0;
  text_converter convert = nullptr;
};

constexpr uint64_t last_end = uint64_t{1} << 63;
// The first piece is made at once, and small, so that a refusal shows while
// nothing is left to the copy yet; the others are cut at multiples of a piece,
// and each is copied only once the reader has passed its end (or the copy's end
// is set), so that a run makes the same calls whenever the reader lets the copy
// go on (the fault suites number them).
constexpr uint64_t first_piece = 1 << 16;
constexpr uint64_t piece = copy_step;
// The thread needs little stack: the copy, the sync and their few frames. A
// small one can be mapped where the address space is limited (ulimit -v), where
// the default of 8 MiB cannot.
constexpr size_t copy_stack = 128 << 10;

// Never destroyed: a run that ends with an error while the copy runs leaves the
// thread to the process's end, which must not find the record gone.
background_copy& background = *new background_copy;

// A piece made by the copy or the converter starts on its way to the disk now,
// while the next is made, so that the sync at the end waits for the last of it
// only. Only a hint: a failure shows at the sync.
void start_writeback(int fd, uint64_t from, uint64_t to) {
#if defined(__linux__)
  if (to > from)
    (void)sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)from;
  (void)to;
#endif
}

// Whether the copy's or the converter's thread has a piece to make under limit,
// and where it ends: only a whole piece, or the last one once the end is set.
bool next_piece(const background_copy& b, uint64_t limit, uint64_t* to) {
  const uint64_t end = limit & ~last_end;
  const uint64_t boundary = (b.done / piece + 1) * piece;
  if (b.done >= end || b.source_ended || (end < boundary && (limit & last_end) == 0)) return false;
  *to = std::min(end, boundary);
  return true;
}

// A piece or the sync failed: the copy's result, with the system's reason.
void fail_background(background_copy& b) {
  io_failure_reason.store(errno, std::memory_order_relaxed);
  b.result = copy_result::failed;
}

// At the end of the copy or the conversion, the new log's data to stable storage
// when the program asked for it; a failure is the copy's.
void sync_when_asked(background_copy& b) {
  if (!b.sync) return;
  int r;
  do r = fsync(b.to);
  while (r != 0 && errno == EINTR);
  if (r != 0) fail_background(b);
}

void* copy_in_background(void*) {
  background_copy& b = background;
  uint64_t copied = 0;
  for (;;) {
    const uint64_t limit = b.limit.load(std::memory_order_acquire);
    // Only a whole piece, or the last one once the end is set, so that the calls
    // never depend on how far the reader has come each time the thread looks.
    uint64_t to;
    if (next_piece(b, limit, &to)) {
      const uint64_t from = b.done;
      const copy_result r = posix_copy(b.from, b.to, b.done, to - b.done, &copied);
      b.done += copied;
      if (r != copy_result::done) {
        fail_background(b);
        return nullptr;
      }
      b.source_ended = b.done < to;
      start_writeback(b.to, from, b.done);
      continue;
    }
    if ((limit & last_end) != 0) break;
    b.limit.wait(limit, std::memory_order_acquire);
  }
  sync_when_asked(b);
  return nullptr;
}

// The converter works as the copy does, but through the program: it reads each
// piece of the log with reads at its offset, a chunk at a time, converts each chunk into a
// buffer of its own and writes that at the new log's end so far. The buffers are
// the thread's alone; static, so that they cost no heap request and no memory
// where nothing is converted. Small, so that the run's memory stays that of the
// pieces written on the main thread, whose output buffer the converter leaves
// unused, and a chunk stays in the cache from its read to its write.
constexpr size_t convert_chunk = 1 << 16;
char convert_input[convert_chunk];
char convert_output[2 * convert_chunk + 16];

// Reads size bytes at offset, fewer only at the end of the file; -1 on failure.
int64_t read_at(int fd, char* buffer, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

void* convert_in_background(void*) {
  background_copy& b = background;
  for (;;) {
    const uint64_t limit = b.limit.load(std::memory_order_acquire);
    // Whole pieces only, as for the copy, so that the calls never depend on how
    // far the reader had come each time the thread looked.
    uint64_t to;
    if (next_piece(b, limit, &to)) {
      const uint64_t out_from = b.out_done;
      while (b.done < to && !b.source_ended) {
        const auto wanted = static_cast<size_t>(std::min<uint64_t>(to - b.done, convert_chunk));
        const int64_t got = read_at(b.from, convert_input, wanted, b.done);
        if (got < 0) {
          fail_background(b);
          return nullptr;
        }
        bool ended = false;
        const size_t out = b.convert(convert_input, static_cast<size_t>(got), convert_output, &ended);
        if (out > 0 && !posix_write_at(b.to, convert_output, out, b.out_done)) {
          fail_background(b);
          return nullptr;
        }
        b.out_done += out;
        b.done += static_cast<uint64_t>(got);
        // A file cut short under the run: the check of the log as read tells it.
        b.source_ended = ended || static_cast<size_t>(got) < wanted;
      }
      start_writeback(b.to, out_from, b.out_done);
      continue;
    }
    if ((limit & last_end) != 0) break;
    b.limit.wait(limit, std::memory_order_acquire);
  }
  sync_when_asked(b);
  return nullptr;
}

// Starts the thread of the copy or the converter, with a small stack; false
// where it cannot start (no memory for its stack, too many threads).
bool start_background(void* (*work)(void*)) {
  background_copy& b = background;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  const size_t stack = std::max<size_t>(copy_stack, static_cast<size_t>(PTHREAD_STACK_MIN));
  const bool created = pthread_attr_setstacksize(&attributes, stack) == 0 &&
                       pthread_create(&b.thread, &attributes, work, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  if (created) b.running = true;
  return created;
}

// The record of a copy or a conversion from one file into another, made ready for
// a start; false while one is still running.
bool ready_background(int from, int to) {
  background_copy& b = background;
  if (b.running) return false;
  b.from = from;
  b.to = to;
  b.sync = false;
  b.result = copy_result::done;
  return true;
}

}  // namespace

copy_result posix_start_convert(int from, int to, uint64_t offset, uint64_t out_offset, uint64_t end,
                                text_converter convert) {
  background_copy& b = background;
  if (!ready_background(from, to)) return copy_result::failed;
  b.done = offset;
  b.out_done = out_offset;
  b.convert = convert;
  b.source_ended = false;
  b.limit.store(end, std::memory_order_release);
  return start_background(convert_in_background) ? copy_result::done : copy_result::unsupported;
}

copy_result posix_start_copy(int from, int to, uint64_t offset, uint64_t end) {
  background_copy& b = background;
  if (!ready_background(from, to)) return copy_result::failed;
  // The first piece, here: a file system that cannot copy refuses it.
  uint64_t copied = 0;
  const copy_result first = posix_copy(from, to, offset, std::min(end, offset + first_piece) - offset, &copied);
  if (first != copy_result::done) return first;
  b.done = offset + copied;
  b.source_ended = b.done < std::min(end, offset + first_piece);
  b.limit.store(end, std::memory_order_release);
  // A thread that cannot start leaves the copy to the program's own writes.
  return start_background(copy_in_background) ? copy_result::done : copy_result::unsupported;
}

void posix_extend_copy(uint64_t end) {
  background.limit.store(end, std::memory_order_release);
  background.limit.notify_one();
}

void posix_finish_copy(uint64_t end, bool sync) {
  background.sync = sync;
  background.limit.store(end | last_end, std::memory_order_release);
  background.limit.notify_one();
}

copy_result posix_wait_copy() {
  background_copy& b = background;
  if (!b.running) return copy_result::failed;
  const uint64_t limit = b.limit.load(std::memory_order_acquire);
  if ((limit & last_end) == 0) posix_finish_copy(limit, false);
  pthread_join(b.thread, nullptr);
  b.running = false;
  return b.result;
}

