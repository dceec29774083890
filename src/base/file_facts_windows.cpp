#include "base/file_facts.h"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

// Paths arrive in the system's ANSI code page, as DOS names did: the first byte is
// the character the backup name gives up, as it was on DOS.
size_t first_character_bytes(std::string_view name) { return name.empty() ? 0 : 1; }

void use_binary_standard_output() {
  std::fflush(stdout);
  (void)_setmode(_fileno(stdout), _O_BINARY);
}

// A name of a path's last part: at most 255 UTF-16 characters, as NTFS and FAT's
// long names hold them.
bool name_fits_file_system(std::string_view name) {
  if (name.size() > 0x7FFFFFFF) return false;
  const int wide = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  return wide > 0 && wide <= 255;
}
