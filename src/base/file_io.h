// The program's few file operations, behind one thin seam.
//
// Every file the program touches is opened, read, written, synced, renamed and
// deleted through the table io points at. The platform's table is the default; a
// test or a fuzzer may point io at a table of its own (files in memory, a failing
// call) for as long as it needs. Handles are small non-negative integers; -1 is a
// failed open.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// What the run needs to know of a file: enough to tell whether it is still the
// file it was (the same file, the same size, not written since), and the owner
// and permission bits a file made in its place gets. Where the platform cannot
// tell a field, it is 0 in every stamp, so comparisons still hold.
struct file_stamp {
  uint64_t device = 0;
  uint64_t file_id = 0;  // the file's number on its device
  uint64_t size = 0;
  int64_t modified_ns = 0;  // the last write to the data, in ns since 1970-01-01 UTC
  uint32_t mode_bits = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
};

// The same modification time, as far as a file system can keep one. Some keep
// only even seconds (FAT), and some show a time at full precision while a file is
// in use and the two-second time they store later: a time at a whole even second
// that is the other one kept at that precision, rounded down or up, is the same
// time. A writer still shows: its write takes the time of the moment, which lies
// on a whole even second only where the file system keeps no finer time, and then
// both stamps do.
inline bool same_modification_time(int64_t a, int64_t b) {
  constexpr int64_t two_seconds = 2000000000;
  const auto kept_as = [](int64_t precise, int64_t kept) {
    if (kept % two_seconds != 0) return false;
    const int64_t down = precise - ((precise % two_seconds) + two_seconds) % two_seconds;
    return precise != down && (kept == down || kept == down + two_seconds);
  };
  return a == b || kept_as(a, b) || kept_as(b, a);
}

// The same file: the same number on the same device, whatever it holds now.
inline bool same_file(const file_stamp& a, const file_stamp& b) {
  return a.device == b.device && a.file_id == b.file_id;
}

// The same file, unchanged since the first stamp was taken.
inline bool same_file_unchanged(const file_stamp& a, const file_stamp& b) {
  return same_file(a, b) && a.size == b.size && same_modification_time(a.modified_ns, b.modified_ns);
}

// How a copy by the kernel went.
enum class copy_result : uint8_t {
  done,
  unsupported,  // the system or the file system cannot copy these files
  failed,       // a read or write of the copy failed
};

// What a symbolic link names.
enum class link_kind : uint8_t {
  not_a_link,  // something else, or nothing, stands under the name
  link,        // a symbolic link
  unknown,     // the question failed
};

// How an advisory lock went.
enum class lock_result : uint8_t {
  held,         // the file is locked until its handle is closed
  busy,         // another process holds a lock on the file
  unsupported,  // the file system offers no such lock, or the question failed
};

// The answer of create_unnamed where the platform or the file system has no
// unnamed files at all.
constexpr int no_unnamed_files = -2;

// What stands under a name.
enum class name_kind : uint8_t {
  nothing,  // no entry: the name is free
  regular,  // a regular file
  other,    // a directory, a symbolic link (dangling or not), a device, a FIFO
  unknown,  // the question failed
};

// What a look at the log and its directory finds that would refuse a run its
// renames, before anything is tried.
enum class change_refusal : uint8_t {
  none,                    // nothing a look can see: only trying tells (a full disk, a quota)
  directory_not_writable,  // not writable and searchable for this user
  directory_sticky,        // sticky, and neither it nor the log is this user's
  read_only_mount,         // on a file system mounted read-only
  directory_locked,        // immutable or append-only: no name in it may change
  log_locked,              // the log is immutable or append-only: it may not be renamed
};

// The system's copy and the converter go on in pieces of this many bytes of the
// file they read.
constexpr uint64_t copy_step = 1 << 20;

// Converts the size bytes at in, writing the result to out, which has room for
// twice as many and 16 bytes more; returns the number of bytes written. Sets
// *ended when the text ends within them: the bytes after that point are not
// converted, nor any that come later.
using text_converter = size_t (*)(const char* in, size_t size, char* out, bool* ended);

// Each table of these calls names every slot it fills (designated initializers,
// in this order), so that a call put in a slot of another name does not compile.
struct io_ops {
  // Opens an existing regular file for reading and stamps it; -1 when it is
  // missing, is not a regular file or cannot be read.
  int (*open_read)(const char* path, file_stamp* stamp);
  // Creates a file for writing, appending only, with the permission bits of like
  // (never more open than those), and, where the system allows, its owner and
  // group; -1 on failure. Only a new file is created: when the name is taken,
  // whatever holds it is left alone and the call fails. Since every write goes to
  // the end, a line another program appends meanwhile is never written over: it
  // shows as a size other than the bytes written.
  int (*create)(const char* path, const file_stamp& like);
  // Reads up to size bytes; the number read, 0 at the end of the file, -1 on error.
  int64_t (*read)(int handle, char* buffer, size_t size);
  // Writes all size bytes; returns how many reached the file: size, or fewer when
  // a write failed.
  size_t (*write)(int handle, const char* buffer, size_t size);
  // Flushes the file's data to stable storage; false on failure.
  bool (*sync)(int handle);
  // Closes the file; false when the close reports an error.
  bool (*close)(int handle);
  // The stamp of an open file now; false on failure.
  bool (*stamp)(int handle, file_stamp* stamp);
  // Renames from to to, failing when to already exists or from is missing. Never
  // replaces an existing file. The file keeps its times where the file system
  // keeps them (not always on a rename onto a placeholder: see the platform file).
  bool (*rename_noreplace)(const char* from, const char* to);
  // Deletes a file; false on failure.
  bool (*remove)(const char* path);
  // What stands under the name, without following a symbolic link; for a regular
  // file its stamp too.
  name_kind (*look)(const char* path, file_stamp* stamp);
  // Reads the symbolic link at path, without following it: link, with what it
  // names in target (a path, relative to the link's directory unless it starts at
  // the root); not_a_link when anything else or nothing stands under the name.
  link_kind (*read_link)(const char* path, std::string* target);
  // Takes an advisory lock on an open file, without waiting: one that only other
  // lock takers heed, and that the system drops when the handle is closed or the
  // process ends, so that a killed run leaves no lock behind.
  lock_result (*lock)(int handle);
  // Makes the renames and creations in a directory ("" for the current one)
  // durable. Where the directory cannot be opened for that, the whole file system
  // of the open file handle (-1 for none) is synced instead. False when neither
  // could be done; true where the platform has no way at all.
  bool (*sync_directory)(const char* directory, int handle);

  // The unnamed new log. Where the file system has unnamed files, the new log is
  // written as one in the log's directory and takes a name only once it is whole
  // and on disk, so that a failure before then changes nothing at all and no
  // other program can reach it meanwhile.
  // Creates an unnamed file for reading and writing in the directory of path,
  // with the permission bits, owner and group of like as create gives them;
  // no_unnamed_files where the platform or the file system has none (the only
  // answer that says so), -1 on any other failure.
  int (*create_unnamed)(const char* path, const file_stamp& like);
  // The system's copy of from into to, each byte at its own offset, without
  // passing through the program, in the background while the program goes on;
  // one at a time. It copies from offset on, never past the end it was last
  // given, and waits there for more.
  // start_copy makes its first piece at once, so that a refusal shows while
  // nothing is left to it yet, and begins the rest up to end: done when the copy
  // is under way; unsupported when the system cannot copy these files, or the
  // copy cannot go on in the background (the caller writes the bytes instead,
  // over any the first piece put there); failed when the first piece failed.
  copy_result (*start_copy)(int from, int to, uint64_t offset, uint64_t end);
  // Lets the copy go on up to end. The copy goes on in pieces of copy_step
  // bytes, each once the end given has passed it (the last once finish_copy has
  // set the end): a caller may let it go on only as the end passes the next
  // multiple of copy_step, and the copy makes the same calls.
  void (*extend_copy)(uint64_t end);
  // The copy stops at end, and with sync then flushes to's data to stable
  // storage; returns at once.
  void (*finish_copy)(uint64_t end, bool sync);
  // Waits for the copy to stop (where it stands now, when finish_copy was not
  // called) and gives its result: done, or failed when a piece or the sync
  // failed.
  copy_result (*wait_copy)();
  // Writes all size bytes at offset; false on failure.
  bool (*write_at)(int handle, const char* buffer, size_t size, uint64_t offset);
  // Cuts the file to size bytes; false on failure.
  bool (*truncate)(int handle, uint64_t size);
  // Gives an unnamed file the name path; fails, changing nothing, when the name is
  // taken.
  bool (*link_unnamed)(int handle, const char* path);

  // Makes the next read of a file opened for reading start at offset, so that a
  // reader may go back to a line it has passed; false on failure.
  bool (*seek)(int handle, uint64_t offset);

  // The converter: a copy of from into to that passes each piece of from through
  // convert on its way (reading from with reads at an offset), in the background
  // as the system's copy does, and in its place:
  // extend_copy, finish_copy and wait_copy lead it as they lead the copy, their
  // ends offsets in from. It converts from offset on, writing at out_offset on,
  // never past the end it was last given, and stops early where convert says
  // the text ended. done when it is under way; unsupported where it cannot run
  // in the background (the caller writes the bytes instead).
  copy_result (*start_convert)(int from, int to, uint64_t offset, uint64_t out_offset, uint64_t end,
                               text_converter convert);

  // A look, for the dry run and the check, at what the run's renames of the log
  // at path need of its directory and of the log: whether this user (by the
  // effective ids) may change names there. none where nothing seen refuses, or
  // the look itself fails: the run then finds out by trying.
  change_refusal (*look_for_refusal)(const char* path);
};

extern const io_ops platform_io;
extern const io_ops* io;

// Why the last call of the table that failed did so, as the system numbers it
// (errno on POSIX, GetLastError on Windows), so that the words of the failure can
// give the system's own reason; 0 where it gave none. Each failing call of the
// platform's table sets it, the copy's and the converter's thread too; answers
// that are no failure (a free name, no unnamed files, a copy the system cannot
// make) leave it as it is. A test's table may set it as well.
extern std::atomic<int> io_failure_reason;

// True when something, of any kind, is known to stand under the name; false when
// nothing does or the question failed.
inline bool name_taken(const char* path) {
  file_stamp stamp;
  const name_kind kind = io->look(path, &stamp);
  return kind == name_kind::regular || kind == name_kind::other;
}

// Makes sure standard input, output and error are open, on the null device where
// they were closed. Otherwise the log, opened while one of them is closed, would
// take its handle, and a message meant for standard error would go into the log.
void claim_standard_handles();
