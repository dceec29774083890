// A FAT file system of a test's own: an image made with mkfs.vfat and mounted
// through FUSE (fusefat), where the tools, root and /dev/fuse are there. FAT
// through fusefat has no no-replace renames, no hard links and no unnamed files,
// keeps two-second times, moves no time on a write, gives a file renamed onto
// another that file's times, and, full, keeps bytes of a write it refused or
// drops bytes it took.
#pragma once

#include <string>

namespace faults {

struct fat_image {
  std::string mount_point;  // set once mounted
  fat_image() = default;
  fat_image(const fat_image&) = delete;
  fat_image& operator=(const fat_image&) = delete;
  ~fat_image();
};

// Makes an image of size bytes (as truncate takes them, "32M") in the directory
// work, with the options of mkfs.vfat ("-F 16"), and mounts it at mount_point.
// False where that cannot be done, with what was left out reported by name
// (test_support::report_left_out) for the test to skip.
bool mount_fat(fat_image& fat, const std::string& work, const std::string& mount_point, const std::string& size,
               const std::string& mkfs_options);

// A shell command's success, its output dropped.
bool shell(const std::string& command);

// A word the shell takes as it is.
std::string shell_word(const std::string& text);

}  // namespace faults
