#include "base/platform_terms.h"

#include <windows.h>

namespace {

// What cmd reads as more than a character of a word.
constexpr std::string_view special = " \t&|<>^\"%(),;=!";

}  // namespace

// In double quotes where cmd would split or act on the word. A double quote
// cannot be part of a Windows name, and cmd gives no way to keep a "%" in
// quotes from naming a variable.
std::string shell_word(std::string_view word) {
  bool plain = !word.empty();
  for (const char c : word)
    if (special.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20) plain = false;
  if (plain) return std::string(word);
  std::string out = "\"";
  for (const char c : word) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  out += '"';
  return out;
}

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

// cmd's for, as typed at its prompt (a batch file doubles the "%").
std::string for_each_log_command(const std::vector<std::string_view>& logs) {
  std::string out = "for %f in (";
  for (size_t i = 0; i < logs.size(); ++i) {
    if (i > 0) out += ' ';
    out += shell_word(logs[i]);
  }
  out += ") do letsel \"%f\"";
  return out;
}

std::string remove_command(std::string_view path) {
  std::string out = "del \"";
  out.append(path);
  out += '"';
  return out;
}

// cmd takes a double quote as the start of a quoted stretch, which would swallow
// a redirection after the key; "^" keeps it a character of the word, and the
// program's startup reads \" as the quote.
const std::string_view default_key_argument = "-RC\\^\"CL";

std::string documentation_note() {
  return "The manual page: letsel.1.html, in the folder of letsel.exe; a quick start:\n"
         "QUICKSTART.TXT, beside it.\n";
}

// The system's message, in English where the system has it, without its line end
// and final full stop.
std::string system_reason(int number) {
  char text[512];
  const auto message = [&](DWORD language) {
    return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                          static_cast<DWORD>(number), language, text, sizeof text, nullptr);
  };
  DWORD n = message(MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT));
  if (n == 0) n = message(0);
  std::string out(text, n);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  if (out.empty()) return "system error " + std::to_string(number);
  return out;
}
