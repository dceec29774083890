#include "base/file_facts.h"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

// cmd's move, each path in double quotes ("$" means nothing to cmd), after a
// check that nothing stands under the target name: move would replace it.
std::string move_command(std::string_view from, std::string_view to) {
  std::string out = "if not exist \"";
  out.append(to);
  out += "\" move \"";
  out.append(from);
  out += "\" \"";
  out.append(to);
  out += '"';
  return out;
}

// Paths arrive in the system's ANSI code page, as DOS names did: the first byte is
// the character the backup name gives up, as it was on DOS.
size_t first_character_bytes(std::string_view name) { return name.empty() ? 0 : 1; }

void use_binary_standard_output() {
  std::fflush(stdout);
  (void)_setmode(_fileno(stdout), _O_BINARY);
}
