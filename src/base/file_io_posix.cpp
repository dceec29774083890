#include "base/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/copy_thread_posix.h"
#include "base/noted_call.h"

namespace {

void fill_stamp(const struct stat& st, file_stamp* stamp) {
  stamp->device = static_cast<uint64_t>(st.st_dev);
  stamp->file_id = static_cast<uint64_t>(st.st_ino);
  stamp->size = static_cast<uint64_t>(st.st_size);
  stamp->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp->mode_bits = static_cast<uint32_t>(st.st_mode & 07777);
  stamp->owner = static_cast<uint32_t>(st.st_uid);
  stamp->group = static_cast<uint32_t>(st.st_gid);
}

int posix_open_read(const char* path, file_stamp* stamp) {
  // Non-blocking, so that a FIFO under the log's name cannot stall the open; it is
  // refused below like every other file that is not a regular one.
  int fd;
  do fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  fill_stamp(st, stamp);
  return fd;
}

// The new log belongs to whoever owned the log as read, so that its owner can
// still write to it when root ran the program. Only root may give a file away;
// anyone may pass it to a group of their own, so the group is tried alone when
// both are refused. A refusal leaves the file the creator's, and is no error.
// Then the umask may have taken bits away, and a change of owner may have cleared
// set-id bits: the new log gets exactly the bits of the log as read, as an
// editor's save does. Where that is refused, the bits the open gave stay, and they
// are never more open than those asked for.
void take_owner_and_bits(int fd, const file_stamp& like) {
  if (fchown(fd, static_cast<uid_t>(like.owner), static_cast<gid_t>(like.group)) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(like.group)) != 0) {
    // Left as the creator's.
  }
  if (fchmod(fd, static_cast<mode_t>(like.mode_bits)) != 0) {
    // Left with the bits the open gave.
  }
}

int posix_create(const char* path, const file_stamp& like) {
  // The new log goes under a name the run has just freed. Whatever appeared there
  // since is not the program's to destroy: a file is not truncated, a symbolic
  // link is not followed to a file elsewhere; the open fails instead.
  const auto bits = static_cast<mode_t>(like.mode_bits);
  int fd;
  do fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, bits);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  take_owner_and_bits(fd, like);
  return fd;
}

int64_t posix_read(int fd, char* buffer, size_t size) {
  ssize_t n;
  do n = read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

size_t posix_write(int fd, const char* buffer, size_t size) {
#if defined(__linux__)
  const off_t at = lseek(fd, 0, SEEK_END);
#endif
  size_t moved = 0;
  while (moved < size) {
    const ssize_t n = write(fd, buffer + moved, size - moved);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return moved;
    moved += static_cast<size_t>(n);
  }
#if defined(__linux__)
  // The data starts on its way to the disk now, while the rest is being written,
  // so that the sync at the end waits for the last of it only. Only a hint: a
  // failure shows at the sync.
  if (at >= 0) (void)sync_file_range(fd, at, static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#endif
  return moved;
}

bool posix_sync(int fd) {
  int r;
  do r = fsync(fd);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

bool posix_seek(int fd, uint64_t offset) {
  return offset <= static_cast<uint64_t>(INT64_MAX) && lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool posix_close(int fd) { return close(fd) == 0 || errno == EINTR; }

bool posix_stamp(int fd, file_stamp* stamp) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  fill_stamp(st, stamp);
  return true;
}

// The last resort where the file system refuses both no-replace renames and hard
// links (FAT, many FUSE file systems and shares): the target name is taken first
// by an exclusive create, which those file systems honour, so that of two runs
// only one gets it; the plain rename then replaces nothing but that empty file of
// our own. A crash between the two steps leaves the empty file under the target
// name and the source whole under its own. Some file systems give the renamed
// file the placeholder's times (a FAT file system through FUSE keeps the
// placeholder's directory entry); the file keeps them: a time set back to the
// one it had before the rename would hide a write made to it in between.
bool rename_onto_own_placeholder(const char* from, const char* to) {
  int fd;
  do fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // The placeholder is the run's own from here on: a second run's exclusive
  // create fails while it stands, so nothing else can come to stand under the
  // name. When the rename fails, it goes again.
  if ((close(fd) == 0 || errno == EINTR) && rename(from, to) == 0) return true;
  const int saved = errno;
  unlink(to);
  errno = saved;
  return false;
}

bool posix_rename_noreplace(const char* from, const char* to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  // The kernel refuses an existing target in the same step.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
#endif
  // A hard link is refused on an existing target just as atomically; the old name
  // goes once the new one holds the file.
  if (link(from, to) == 0) {
    if (unlink(from) == 0) return true;
    const int saved = errno;
    unlink(to);
    errno = saved;
    return false;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS &&
      errno != EXDEV)
    return false;
  return rename_onto_own_placeholder(from, to);
}

bool posix_remove(const char* path) { return unlink(path) == 0; }

link_kind posix_read_link(const char* path, std::string* target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path, buffer.data(), buffer.size());
    if (n < 0) {
      // EINVAL: the name holds something other than a link. ENOENT, ENOTDIR:
      // nothing stands there, which the open then reports.
      return errno == EINVAL || errno == ENOENT || errno == ENOTDIR ? link_kind::not_a_link : link_kind::unknown;
    }
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      *target = buffer;
      return link_kind::link;
    }
    // The link may be longer than the buffer: read it again into a larger one.
    if (buffer.size() > (1u << 20)) return link_kind::unknown;
    buffer.resize(buffer.size() * 4);
  }
}

lock_result posix_lock(int fd) {
  int r;
  do r = flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r == 0) return lock_result::held;
  return errno == EWOULDBLOCK ? lock_result::busy : lock_result::unsupported;
}

name_kind posix_look(const char* path, file_stamp* stamp) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? name_kind::nothing : name_kind::unknown;
  if (!S_ISREG(st.st_mode)) return name_kind::other;
  fill_stamp(st, stamp);
  return name_kind::regular;
}

bool posix_sync_directory(const char* directory, int handle) {
  // Only "/" separates directories here; the backslash or colon of a DOS-style
  // argument is part of a name, and the files lie in the directory up to the last
  // "/".
  const std::string_view given(directory);
  const size_t slash = given.rfind('/');
  const std::string path(slash == std::string_view::npos ? std::string_view(".") : given.substr(0, slash + 1));
  int fd;
  do fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    int r;
    do r = fsync(fd);
    while (r != 0 && errno == EINTR);
    close(fd);
    return r == 0;
  }
  // A directory with write but no read permission cannot be opened; then the
  // whole file system of a file in it is synced, its directories included.
  if (handle < 0) return false;
#if defined(__linux__)
  return syncfs(handle) == 0;
#else
  // Elsewhere only sync(), which on some systems only starts the writing.
  sync();
  return true;
#endif
}

// The directory of a path: up to its last "/", or the current one.
std::string directory_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash + 1));
}

int posix_create_unnamed(const char* path, const file_stamp& like) {
#if defined(__linux__) && defined(O_TMPFILE)
  const auto bits = static_cast<mode_t>(like.mode_bits);
  int fd;
  do fd = open(directory_of(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, bits);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Only these two answers mean that there are no unnamed files here: a file
    // system without them (FAT, FUSE, NFS, CIFS, procfs: EOPNOTSUPP) and a kernel
    // older than them (3.11), which takes the flags for a directory opened for
    // writing (EISDIR). Any other (no space, no inode, no handle, no permission,
    // a read-only or immutable directory, a quota) would fail the way without
    // them just as well, after a name had changed.
    return errno == EOPNOTSUPP || errno == ENOTSUP || errno == EISDIR ? no_unnamed_files : -1;
  }
  take_owner_and_bits(fd, like);
  return fd;
#else
  (void)path;
  (void)like;
  return no_unnamed_files;
#endif
}

}  // namespace

bool posix_write_at(int fd, const char* buffer, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

namespace {

bool posix_truncate(int fd, uint64_t size) {
  int r;
  do r = ftruncate(fd, static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  return r == 0;
}

bool posix_link_unnamed(int fd, const char* path) {
#if defined(__linux__)
  // Through the process's own view of the handle, which needs no privilege; a
  // taken name fails the link as it fails a hard link.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  return linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0;
#else
  (void)fd;
  (void)path;
  return false;
#endif
}

#if defined(__linux__)
// Whether the file's flags keep its names as they are: immutable, or
// append-only. A flag the look cannot read keeps nothing.
bool keeps_its_names(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  int flags = 0;
  const bool read = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  close(fd);
  return read && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}
#endif

// The effective ids decide, as they decide the run's renames: the directory must
// be writable and searchable (faccessat says EROFS for a read-only mount, EPERM
// for an immutable directory); in a sticky directory the user must own it or the
// log; and neither may carry the flag that keeps its names (immutable, or
// append-only, which refuses a rename away as well).
change_refusal posix_look_for_refusal(const char* path) {
  const std::string directory = directory_of(path);
  if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    if (errno == EROFS) return change_refusal::read_only_mount;
    if (errno == EACCES) return change_refusal::directory_not_writable;
    if (errno == EPERM) return change_refusal::directory_locked;
    return change_refusal::none;
  }
  struct stat dir;
  struct stat log;
  if (stat(directory.c_str(), &dir) != 0 || lstat(path, &log) != 0) return change_refusal::none;
  const uid_t user = geteuid();
  if ((dir.st_mode & S_ISVTX) != 0 && user != 0 && dir.st_uid != user && log.st_uid != user)
    return change_refusal::directory_sticky;
#if defined(__linux__)
  if (keeps_its_names(directory.c_str())) return change_refusal::directory_locked;
  if (keeps_its_names(path)) return change_refusal::log_locked;
#endif
  return change_refusal::none;
}

}  // namespace

void claim_standard_handles() {
  // Handles come lowest first: the null device takes each closed one of 0 to 2 in
  // turn, and the first handle above them is given back.
  for (;;) {
    const int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    if (fd > STDERR_FILENO) {
      close(fd);
      return;
    }
  }
}

namespace {

void clear_errno() { errno = 0; }
int errno_now() { return errno; }

// A call of the table that notes why it failed.
template <auto call, auto failed>
constexpr auto noted = &io_noting::noting<call, failed, clear_errno, errno_now>::run;

}  // namespace

std::atomic<int> io_failure_reason{0};

const io_ops platform_io = {
    .open_read = noted<posix_open_read, io_noting::no_handle>,
    .create = noted<posix_create, io_noting::no_handle>,
    .read = noted<posix_read, io_noting::read_error>,
    .write = io_noting::noting_write<posix_write, clear_errno, errno_now>,
    .sync = noted<posix_sync, io_noting::refused>,
    .close = noted<posix_close, io_noting::refused>,
    .stamp = noted<posix_stamp, io_noting::refused>,
    .rename_noreplace = noted<posix_rename_noreplace, io_noting::refused>,
    .remove = noted<posix_remove, io_noting::refused>,
    .look = noted<posix_look, io_noting::unknown_kind>,
    .read_link = noted<posix_read_link, io_noting::unknown_link>,
    .lock = posix_lock,
    .sync_directory = noted<posix_sync_directory, io_noting::refused>,
    .create_unnamed = noted<posix_create_unnamed, io_noting::no_handle>,
    .start_copy = noted<posix_start_copy, io_noting::copy_failed>,
    .extend_copy = posix_extend_copy,
    .finish_copy = posix_finish_copy,
    .wait_copy = posix_wait_copy,
    .write_at = noted<posix_write_at, io_noting::refused>,
    .truncate = noted<posix_truncate, io_noting::refused>,
    .link_unnamed = noted<posix_link_unnamed, io_noting::refused>,
    .seek = noted<posix_seek, io_noting::refused>,
    .start_convert = posix_start_convert,
    .look_for_refusal = posix_look_for_refusal,
};

const io_ops* io = &platform_io;
