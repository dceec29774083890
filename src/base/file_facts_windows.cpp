#include "base/file_facts.h"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

bool read_file_facts(const char* path, file_facts* facts) {
  const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), n);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) == 0) return false;
  facts->size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  // FILETIME counts 100 ns from 1601-01-01; 11644473600 seconds lie before 1970.
  const uint64_t ticks = static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                         data.ftLastWriteTime.dwLowDateTime;
  facts->modified = static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
  return true;
}

// cmd's move, each path in double quotes; "$" means nothing to cmd.
std::string move_command(std::string_view from, std::string_view to) {
  std::string out = "move \"";
  out.append(from);
  out += "\" \"";
  out.append(to);
  out += '"';
  return out;
}

void use_binary_standard_output() {
  std::fflush(stdout);
  (void)_setmode(_fileno(stdout), _O_BINARY);
}
