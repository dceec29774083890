/* The fault shim: an LD_PRELOAD library that stands between letsel and the C
 * library's file calls, records them and makes a chosen one fail.
 *
 * Only the calls that concern the program's own files are counted: those on a
 * relative path (the tests run the program in its log's directory with a relative
 * name) and those on a descriptor that such a path opened. Everything else, the
 * locale files and the standard streams included, passes straight through, so the
 * numbering of a run is the same every time.
 *
 * Set by the environment:
 *   LETSEL_FAULT_TRACE   absolute path; every counted call appends a line
 *                        "<number> <call> <file> [r|w]" to it
 *   LETSEL_FAULT_AT      the number (from 1) of the counted call to fail
 *   LETSEL_FAULT_ERRNO   the errno that call fails with
 *   LETSEL_FAULT_KILL    the number of the counted call before which the process
 *                        kills itself with SIGKILL
 *   LETSEL_FAULT_ALWAYS  "call:errno,call:errno": calls that always fail, as on
 *                        a file system that lacks them; "call@file:errno" only
 *                        on that file (as the trace names it)
 *   LETSEL_FAULT_HOOK_AT the number of the counted call before which the shell
 *                        command LETSEL_FAULT_HOOK runs to its end, in the
 *                        program's working directory, with none of these knobs
 *                        and no shim in its environment: another program at work
 *                        at exactly that step of the run
 *   LETSEL_FAULT_HOOK_EACH=1  LETSEL_FAULT_HOOK runs so before every counted call
 *                        of the main thread instead, with the call's number in
 *                        LETSEL_FAULT_STEP: a look at the files at every step
 *   LETSEL_FAULT_PAUSE_AT the number of the counted call before which the program
 *                        waits: it writes a byte to the FIFO LETSEL_FAULT_PAUSE
 *                        with ".paused" added, then waits for a byte on the one
 *                        with ".resume" added; so a test can hold one run at a
 *                        step while another goes on
 *   LETSEL_FAULT_READONLY=1  every call that would change the directory fails
 *                        with EACCES, as in a directory without write permission
 *   LETSEL_FAULT_CAP     every read and write moves at most this many bytes, as
 *                        a slow device or a signal may make them
 *   LETSEL_FAULT_THREAD_AT, LETSEL_FAULT_THREAD_KILL  as LETSEL_FAULT_AT and
 *                        LETSEL_FAULT_KILL for the calls made by another thread
 *                        than the main one (the system's copy or the converter
 *                        in the background),
 *                        which are numbered on their own, "t<number>" in the
 *                        trace, so that the main thread's numbers never depend on
 *                        how the two threads meet
 * An open with O_TMPFILE is the call "open_tmpfile" on its directory; the file it
 * makes is "(new)" after the directory's name (its own name once linkat gives it
 * one). A thread start is no file call and is never counted: LETSEL_FAULT_ALWAYS
 * "pthread_create:errno" refuses every one, as where no stack can be mapped.
 * Built with SHIM_HEAP, it also stands in for malloc and realloc, counted from the
 * program's first counted file call on (so the start-up of the C library is left
 * out):
 *   LETSEL_FAULT_HEAP_AT     the number of the heap request to refuse
 *   LETSEL_FAULT_HEAP_COUNT  absolute path; the number of heap requests counted
 *                            is written to it at exit
 * A failed call does nothing but set errno and return its failure value. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_FDS 1024
#define MAX_ALWAYS 8
#define MAX_CALL_NAME 40

static char fd_names[MAX_FDS][64];
static char fd_modes[MAX_FDS];
static long counted;
static long thread_counted;
static long thread_fail_at;
static long thread_kill_at;
static long fail_at;
static int fail_errno = EIO;
static long kill_at;
static int read_only;
static size_t transfer_cap;
static int trace_fd = -1;
static long hook_at;
static int hook_each;
static char* hook_command;
static long pause_at;
static char* pause_path;
static struct {
  char call[MAX_CALL_NAME];
  int err;
} always[MAX_ALWAYS];
static int always_count;
static int program_started;

static int (*real_open)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static ssize_t (*real_read)(int, void*, size_t);
static ssize_t (*real_write)(int, const void*, size_t);
static int (*real_fsync)(int);
static int (*real_fchmod)(int, mode_t);
static int (*real_fchown)(int, uid_t, gid_t);
static int (*real_syncfs)(int);
static ssize_t (*real_copy_file_range)(int, loff_t*, int, loff_t*, size_t, unsigned int);
static ssize_t (*real_pwrite)(int, const void*, size_t, off_t);
static ssize_t (*real_pread)(int, void*, size_t, off_t);
static int (*real_ftruncate)(int, off_t);
static int (*real_linkat)(int, const char*, int, const char*, int);
static int (*real_close)(int);
static int (*real_fstat)(int, struct stat*);
static int (*real_lstat)(const char*, struct stat*);
static ssize_t (*real_readlink)(const char*, char*, size_t);
static int (*real_flock)(int, int);
static int (*real_pthread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static int (*real_renameat2)(int, const char*, int, const char*, unsigned int);
static int (*real_rename)(const char*, const char*);
static int (*real_link)(const char*, const char*);
static int (*real_unlink)(const char*);

static void find(void* slot, const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  memcpy(slot, &f, sizeof f);
}

static long env_number(const char* name) {
  const char* v = getenv(name);
  return v != NULL ? strtol(v, NULL, 10) : 0;
}

static void parse_always(const char* text) {
  while (text != NULL && *text != '\0' && always_count < MAX_ALWAYS) {
    const char* colon = strchr(text, ':');
    if (colon == NULL || (size_t)(colon - text) >= sizeof always[0].call) return;
    memcpy(always[always_count].call, text, (size_t)(colon - text));
    always[always_count].call[colon - text] = '\0';
    always[always_count].err = (int)strtol(colon + 1, NULL, 10);
    ++always_count;
    text = strchr(colon, ',');
    if (text != NULL) ++text;
  }
}

static void bind_all(void) {
  static int bound;
  if (bound) return;
  bound = 1;
  find(&real_open, "open");
  find(&real_openat, "openat");
  find(&real_read, "read");
  find(&real_write, "write");
  find(&real_fsync, "fsync");
  find(&real_fchmod, "fchmod");
  find(&real_fchown, "fchown");
  find(&real_syncfs, "syncfs");
  find(&real_copy_file_range, "copy_file_range");
  find(&real_pwrite, "pwrite64");
  find(&real_pread, "pread64");
  find(&real_ftruncate, "ftruncate64");
  find(&real_linkat, "linkat");
  find(&real_close, "close");
  find(&real_fstat, "fstat");
  find(&real_lstat, "lstat");
  find(&real_readlink, "readlink");
  find(&real_flock, "flock");
  find(&real_pthread_create, "pthread_create");
  find(&real_renameat2, "renameat2");
  find(&real_rename, "rename");
  find(&real_link, "link");
  find(&real_unlink, "unlink");
}

__attribute__((constructor)) static void start(void) {
  bind_all();
  fail_at = env_number("LETSEL_FAULT_AT");
  if (getenv("LETSEL_FAULT_ERRNO") != NULL) fail_errno = (int)env_number("LETSEL_FAULT_ERRNO");
  kill_at = env_number("LETSEL_FAULT_KILL");
  thread_fail_at = env_number("LETSEL_FAULT_THREAD_AT");
  thread_kill_at = env_number("LETSEL_FAULT_THREAD_KILL");
  read_only = env_number("LETSEL_FAULT_READONLY") == 1;
  transfer_cap = (size_t)env_number("LETSEL_FAULT_CAP");
  parse_always(getenv("LETSEL_FAULT_ALWAYS"));
  hook_at = env_number("LETSEL_FAULT_HOOK_AT");
  hook_each = env_number("LETSEL_FAULT_HOOK_EACH") == 1;
  if (getenv("LETSEL_FAULT_HOOK") != NULL) hook_command = strdup(getenv("LETSEL_FAULT_HOOK"));
  pause_at = env_number("LETSEL_FAULT_PAUSE_AT");
  if (getenv("LETSEL_FAULT_PAUSE") != NULL) pause_path = strdup(getenv("LETSEL_FAULT_PAUSE"));
  const char* trace = getenv("LETSEL_FAULT_TRACE");
  if (trace != NULL && trace[0] == '/')
    trace_fd = real_open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

static int is_ours(const char* path) { return path != NULL && path[0] != '/'; }

static int fd_is_ours(int fd) { return fd >= 0 && fd < MAX_FDS && fd_names[fd][0] != '\0'; }

/* The other program of LETSEL_FAULT_HOOK, run to its end before the program goes
 * on. Its environment holds no shim and no knob, so it is not counted and makes
 * no hook of its own. */
static void run_hook(long number) {
  static const char* const knobs[] = {"LD_PRELOAD", "LETSEL_FAULT_TRACE", "LETSEL_FAULT_AT",
                                      "LETSEL_FAULT_ERRNO", "LETSEL_FAULT_KILL", "LETSEL_FAULT_ALWAYS",
                                      "LETSEL_FAULT_READONLY", "LETSEL_FAULT_CAP", "LETSEL_FAULT_HOOK_AT",
                                      "LETSEL_FAULT_HOOK", "LETSEL_FAULT_HOOK_EACH", "LETSEL_FAULT_PAUSE_AT",
                                      "LETSEL_FAULT_PAUSE", "LETSEL_FAULT_HEAP_AT", "LETSEL_FAULT_HEAP_COUNT",
                                      "LETSEL_FAULT_THREAD_AT", "LETSEL_FAULT_THREAD_KILL"};
  for (size_t i = 0; i < sizeof knobs / sizeof knobs[0]; ++i) unsetenv(knobs[i]);
  char step[32];
  snprintf(step, sizeof step, "%ld", number);
  setenv("LETSEL_FAULT_STEP", step, 1);
  (void)!system(hook_command);
  unsetenv("LETSEL_FAULT_STEP");
  if (hook_each) return;
  free(hook_command);
  hook_command = NULL;
}

static void pause_here(void) {
  char name[512];
  char byte = 'p';
  snprintf(name, sizeof name, "%s.paused", pause_path);
  int fd = real_open(name, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!real_write(fd, &byte, 1);
    real_close(fd);
  }
  snprintf(name, sizeof name, "%s.resume", pause_path);
  fd = real_open(name, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!real_read(fd, &byte, 1);
    real_close(fd);
  }
}

/* Counts one call of the program's and decides its fate: 0 to make the real call,
 * or the errno to fail it with. */
static int enter(const char* call, const char* file, char mode, int changes_directory) {
  const int main_thread = gettid() == getpid();
  const long number = main_thread ? ++counted : __atomic_add_fetch(&thread_counted, 1, __ATOMIC_SEQ_CST);
  program_started = 1;
  if (trace_fd >= 0) {
    char line[160];
    const char tail[3] = {mode != 0 ? ' ' : '\0', mode, '\0'};
    const int n = snprintf(line, sizeof line, "%s%ld %s %s%s\n", main_thread ? "" : "t", number, call, file, tail);
    if (n > 0) (void)!real_write(trace_fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  }
  if (number == (main_thread ? kill_at : thread_kill_at)) kill(getpid(), SIGKILL);
  if (main_thread && (hook_each || number == hook_at) && hook_command != NULL) run_hook(number);
  if (main_thread && number == pause_at && pause_path != NULL) pause_here();
  for (int i = 0; i < always_count; ++i) {
    const char* at = strchr(always[i].call, '@');
    const size_t name_length = at != NULL ? (size_t)(at - always[i].call) : strlen(always[i].call);
    if (strlen(call) == name_length && strncmp(always[i].call, call, name_length) == 0 &&
        (at == NULL || strcmp(at + 1, file) == 0))
      return always[i].err;
  }
  if (read_only && changes_directory) return EACCES;
  if (number == (main_thread ? fail_at : thread_fail_at)) return fail_errno;
  return 0;
}

static void remember(int fd, const char* path, char mode) {
  if (fd < 0 || fd >= MAX_FDS) return;
  snprintf(fd_names[fd], sizeof fd_names[fd], "%s", path);
  fd_modes[fd] = mode;
}

static int open_common(int dirfd, const char* path, int flags, mode_t mode, int at) {
  bind_all();
  if (!is_ours(path))
    return at ? real_openat(dirfd, path, flags, mode) : real_open(path, flags, mode);
  const char m = (flags & (O_WRONLY | O_RDWR)) != 0 ? 'w' : 'r';
  const int unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  const int err = enter(unnamed ? "open_tmpfile" : "open", path, m, (flags & O_CREAT) != 0 || unnamed);
  if (err != 0) {
    errno = err;
    return -1;
  }
  const int fd = at ? real_openat(dirfd, path, flags, mode) : real_open(path, flags, mode);
  if (unnamed) {
    char name[64];
    snprintf(name, sizeof name, "%s(new)", strcmp(path, ".") == 0 ? "" : path);
    remember(fd, name, m);
  } else {
    remember(fd, path, m);
  }
  return fd;
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  return open_common(AT_FDCWD, path, flags, mode, 0);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  return open_common(AT_FDCWD, path, flags, mode, 0);
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  return open_common(dirfd, path, flags, mode, 1);
}

/* The calls on a descriptor: counted when the descriptor is one of ours. */
#define FD_CALL(call, fd, failure, real_call)                       \
  do {                                                             \
    bind_all();                                                    \
    if (fd_is_ours(fd)) {                                          \
      const int err = enter(call, fd_names[fd], fd_modes[fd], 0); \
      if (err != 0) {                                              \
        errno = err;                                               \
        return failure;                                            \
      }                                                            \
    }                                                              \
    return real_call;                                              \
  } while (0)

static size_t capped(int fd, size_t size) {
  return fd_is_ours(fd) && transfer_cap > 0 && size > transfer_cap ? transfer_cap : size;
}

ssize_t read(int fd, void* buffer, size_t size) {
  FD_CALL("read", fd, -1, real_read(fd, buffer, capped(fd, size)));
}

ssize_t write(int fd, const void* buffer, size_t size) {
  FD_CALL("write", fd, -1, real_write(fd, buffer, capped(fd, size)));
}

int fsync(int fd) { FD_CALL("fsync", fd, -1, real_fsync(fd)); }

int fchmod(int fd, mode_t mode) { FD_CALL("fchmod", fd, -1, real_fchmod(fd, mode)); }

int fchown(int fd, uid_t owner, gid_t group) { FD_CALL("fchown", fd, -1, real_fchown(fd, owner, group)); }

int syncfs(int fd) { FD_CALL("syncfs", fd, -1, real_syncfs(fd)); }

ssize_t copy_file_range(int in, loff_t* in_offset, int out, loff_t* out_offset, size_t length, unsigned int flags) {
  FD_CALL("copy_file_range", out, -1, real_copy_file_range(in, in_offset, out, out_offset, length, flags));
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  FD_CALL("pread", fd, -1, real_pread(fd, buffer, capped(fd, size), offset));
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  FD_CALL("pread", fd, -1, real_pread(fd, buffer, capped(fd, size), offset));
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  FD_CALL("pwrite", fd, -1, real_pwrite(fd, buffer, capped(fd, size), offset));
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
  FD_CALL("pwrite", fd, -1, real_pwrite(fd, buffer, capped(fd, size), offset));
}

int ftruncate(int fd, off_t size) { FD_CALL("ftruncate", fd, -1, real_ftruncate(fd, size)); }

int ftruncate64(int fd, off_t size) { FD_CALL("ftruncate", fd, -1, real_ftruncate(fd, size)); }

/* Counted by the name it gives, which is the program's; an unnamed file linked
 * through /proc/self/fd takes that name in the trace from then on. */
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  bind_all();
  if (!is_ours(to)) return real_linkat(from_dir, from, to_dir, to, flags);
  const int err = enter("linkat", to, 0, 1);
  if (err != 0) {
    errno = err;
    return -1;
  }
  const int r = real_linkat(from_dir, from, to_dir, to, flags);
  const char self[] = "/proc/self/fd/";
  if (r == 0 && strncmp(from, self, sizeof self - 1) == 0) {
    const int fd = (int)strtol(from + sizeof self - 1, NULL, 10);
    if (fd_is_ours(fd)) remember(fd, to, fd_modes[fd]);
  }
  return r;
}

int fstat(int fd, struct stat* st) { FD_CALL("fstat", fd, -1, real_fstat(fd, st)); }

int fstat64(int fd, struct stat64* st) {
  FD_CALL("fstat", fd, -1, real_fstat(fd, (struct stat*)st));
}

int close(int fd) {
  bind_all();
  if (fd_is_ours(fd)) {
    const int err = enter("close", fd_names[fd], fd_modes[fd], 0);
    /* A failed close still gives the descriptor back, as the kernel's does. */
    fd_names[fd][0] = '\0';
    const int r = real_close(fd);
    if (err != 0) {
      errno = err;
      return -1;
    }
    return r;
  }
  return real_close(fd);
}

/* The calls on a path: counted when the path is relative. */
#define PATH_CALL(call, path, changes, real_call)         \
  do {                                                    \
    bind_all();                                           \
    if (is_ours(path)) {                                  \
      const int err = enter(call, path, 0, changes);      \
      if (err != 0) {                                     \
        errno = err;                                      \
        return -1;                                        \
      }                                                   \
    }                                                     \
    return real_call;                                     \
  } while (0)

int lstat(const char* path, struct stat* st) { PATH_CALL("lstat", path, 0, real_lstat(path, st)); }

ssize_t readlink(const char* path, char* buffer, size_t size) {
  PATH_CALL("readlink", path, 0, real_readlink(path, buffer, size));
}

int flock(int fd, int operation) { FD_CALL("flock", fd, -1, real_flock(fd, operation)); }

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* arg) {
  bind_all();
  for (int i = 0; i < always_count; ++i)
    if (strcmp(always[i].call, "pthread_create") == 0) return always[i].err;
  return real_pthread_create(thread, attributes, start, arg);
}

int lstat64(const char* path, struct stat64* st) {
  PATH_CALL("lstat", path, 0, real_lstat(path, (struct stat*)st));
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  PATH_CALL("renameat2", from, 1, real_renameat2(from_dir, from, to_dir, to, flags));
}

int rename(const char* from, const char* to) { PATH_CALL("rename", from, 1, real_rename(from, to)); }

int link(const char* from, const char* to) { PATH_CALL("link", from, 1, real_link(from, to)); }

int unlink(const char* path) { PATH_CALL("unlink", path, 1, real_unlink(path)); }

#ifdef SHIM_HEAP
/* The heap requests, on top of the C library's own allocator. */
extern void* __libc_malloc(size_t size);
extern void* __libc_realloc(void* block, size_t size);

static long heap_counted;

static int refuse_heap(void) {
  static long fail_heap_at = -1;
  if (!program_started) return 0;
  if (fail_heap_at < 0) fail_heap_at = env_number("LETSEL_FAULT_HEAP_AT");
  return ++heap_counted == fail_heap_at;
}

void* malloc(size_t size) {
  if (refuse_heap()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

void* realloc(void* block, size_t size) {
  if (refuse_heap()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(block, size);
}

__attribute__((destructor)) static void report_heap(void) {
  const char* path = getenv("LETSEL_FAULT_HEAP_COUNT");
  if (path == NULL || path[0] != '/') return;
  char text[32];
  const int n = snprintf(text, sizeof text, "%ld\n", heap_counted);
  const int fd = real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (n > 0) (void)!real_write(fd, text, (size_t)n);
  real_close(fd);
}
#endif
