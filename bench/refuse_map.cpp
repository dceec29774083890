// A file system that cannot map files, for the benchmark and compare_builds.sh: an
// LD_PRELOAD library under which every mapping of a file fails with ENODEV, as
// such a file system's does, so that letsel takes the way it keeps for that and
// reads its log by reads. Mappings of no file (the C library's own) go through.
//
//   LD_PRELOAD=.../librefuse_map.so letsel LOG.TXT
#include <dlfcn.h>
#include <sys/types.h>

#include <cerrno>

// Not from <sys/mman.h>, whose declarations of the same functions carry a
// noexcept that these, defined here, must not.
namespace {

void* const map_failed = reinterpret_cast<void*>(-1);

using mmap_fn = void* (*)(void*, size_t, int, int, int, off_t);

mmap_fn real_mmap() {
  static const auto real = reinterpret_cast<mmap_fn>(dlsym(RTLD_NEXT, "mmap"));
  return real;
}

}  // namespace

extern "C" void* mmap(void* at, size_t length, int protection, int flags, int fd, off_t offset) {
  if (fd >= 0) {
    errno = ENODEV;
    return map_failed;
  }
  return real_mmap()(at, length, protection, flags, fd, offset);
}

extern "C" void* mmap64(void* at, size_t length, int protection, int flags, int fd, off_t offset) {
  return mmap(at, length, protection, flags, fd, offset);
}
