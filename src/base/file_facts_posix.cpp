#include "base/file_facts.h"

namespace {

// A word for the shell: in single quotes, each single quote closed, escaped and
// reopened. The names of the program ("LETSEL$$.$T$", "$OG.TXT") hold "$".
std::string quoted(std::string_view word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

std::string move_command(std::string_view from, std::string_view to) {
  return "mv " + quoted(from) + " " + quoted(to);
}

// Standard output has no text mode here.
void use_binary_standard_output() {}
