/*
 * Looks through the whole path first and returns it unchanged when no byte needs quotes; otherwise
 * it builds the quoted form byte by byte, through escape.
 */
#include "run/diff_name.h"

namespace {

bool needs_quotes(unsigned char c) { return c <= ' ' || c == '"' || c == '\\' || c >= 0x80; }

// The escape of a byte in a quoted name; empty for a byte that stands as it is.
std::string escape(unsigned char c) {
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: break;
  }
  // A blank calls for quotes but needs no escape inside them.
  if (c >= ' ' && c < 0x80) return {};
  // Two, three and three bits make the octal digits: 0xE9 gives \351. Leading zeros stay, so a
  // digit that follows in the name is not taken into the escape.
  return {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
          static_cast<char>('0' + (c & 7))};
}

}  // namespace

std::string diff_name(std::string_view path) {
  bool quoted = false;
  for (const char c : path) quoted = quoted || needs_quotes(static_cast<unsigned char>(c));
  if (!quoted) return std::string(path);
  std::string out = "\"";
  for (const char c : path) {
    const std::string e = escape(static_cast<unsigned char>(c));
    if (e.empty()) out += c;
    else out += e;
  }
  out += '"';
  return out;
}
