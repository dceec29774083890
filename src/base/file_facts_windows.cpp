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
