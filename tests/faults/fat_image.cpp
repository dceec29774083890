/*
 * Drives the image and its mount through shell commands judged by exit status alone: mount_fat
 * checks the tools, then the rights, and only then builds and mounts.
 */
#include "faults/fat_image.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "support/process.h"

namespace faults {

// The parentheses make the redirection cover a whole && chain, not just its last command.
bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string shell_word(const std::string& text) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and reopens them:
  // it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

fat_image::~fat_image() {
  if (!mount_point.empty()) (void)shell("umount " + shell_word(mount_point));
}

bool mount_fat(fat_image& fat, const std::string& work, const std::string& mount_point, const std::string& size,
               const std::string& mkfs_options) {
  for (const auto& [tool, package] : {std::pair{"mkfs.vfat", "dosfstools"}, std::pair{"fusefat", "fusefat"}}) {
    if (!shell(std::string("command -v ") + tool)) {
      test_support::report_left_out(std::string("the runs on a FAT image (need ") + tool + ", Debian package " +
                                    package + ")");
      return false;
    }
  }
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    test_support::report_left_out("the runs on a FAT image (need root and /dev/fuse)");
    return false;
  }
  const std::string image = work + "/fat.img";
  // truncate keeps an existing file's bytes, so an old image goes first. mkfs_options stays
  // unquoted to split into words.
  if (!shell("rm -f " + shell_word(image) + " && truncate -s " + size + " " + shell_word(image) + " && mkfs.vfat " +
             mkfs_options + " " + shell_word(image)) ||
      !shell("fusefat -o rw+ " + shell_word(image) + " " + shell_word(mount_point))) {
    test_support::report_left_out("the runs on a FAT image (fusefat would not mount it)");
    return false;
  }
  // Set only once mounted, as a non-empty mount_point makes the destructor run umount.
  fat.mount_point = mount_point;
  return true;
}

}  // namespace faults
