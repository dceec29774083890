#include "base/file_facts.h"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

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
