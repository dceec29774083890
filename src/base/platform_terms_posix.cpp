#include "base/platform_terms.h"

#include <cstring>

#include <unistd.h>

namespace {

// Bytes that mean nothing to a POSIX shell anywhere in a word. Bytes from 0x80 on
// are left as they are, so that a UTF-8 name reads as itself.
bool plain_byte(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("%+,-./:=@_").find(static_cast<char>(c)) != std::string_view::npos;
}

bool control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// $'...': every control byte escaped, and the backslash and the single quote.
std::string escaped(std::string_view word) {
  std::string out = "$'";
  for (const char ch : word) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      default: break;
    }
    if (control_byte(c)) {
      out += '\\';
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    } else {
      out += ch;
    }
  }
  out += '\'';
  return out;
}

// In single quotes, each single quote closed, escaped and reopened.
std::string single_quoted(std::string_view word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

std::string shell_word(std::string_view word) {
  bool plain = !word.empty();
  for (const char ch : word) {
    const auto c = static_cast<unsigned char>(ch);
    if (control_byte(c)) return escaped(word);
    plain = plain && plain_byte(c);
  }
  if (plain) return std::string(word);
  return single_quoted(word);
}

// mv -n never replaces what stands under the target name (GNU, BSD and busybox
// mv alike). Both names always in quotes: the program's own names
// ("LETSEL$$.$T$", "$OG.TXT") hold "$".
std::string move_command(std::string_view from, std::string_view to) {
  return "mv -n " + single_quoted(from) + " " + single_quoted(to);
}

std::string for_each_log_command(const std::vector<std::string_view>& logs) {
  std::string out = "for f in";
  for (const std::string_view log : logs) {
    out += ' ';
    out += shell_word(log);
  }
  out += "; do letsel \"$f\"; done";
  return out;
}

std::string remove_command(std::string_view path) { return "rm -- " + single_quoted(path); }

const std::string_view default_key_argument = "-R'C\"CL'";

// The README installed with the program, share/doc/letsel/README.md.gz beside
// the bin/ it runs from (/usr/bin/letsel: /usr/share/doc/letsel), where it is
// there; a program that was not installed has none.
std::string documentation_note() {
  std::string note = "The manual page: man letsel.\n";
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  if (n > 0 && static_cast<size_t>(n) < self.size()) {
    self.resize(static_cast<size_t>(n));
    const size_t bin = self.rfind('/');
    const size_t prefix = bin == std::string::npos || bin == 0 ? std::string::npos : self.rfind('/', bin - 1);
    if (prefix != std::string::npos && self.compare(prefix, bin - prefix, "/bin") == 0) {
      const std::string readme = self.substr(0, prefix) + "/share/doc/letsel/README.md.gz";
      if (access(readme.c_str(), R_OK) == 0) note += "The README: " + readme + " (zless reads it).\n";
    }
  }
  return note;
}

// The program never sets LC_MESSAGES, so the words are the C locale's: English.
std::string system_reason(int number) { return std::strerror(number); }
