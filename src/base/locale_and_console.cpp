#include "base/locale_and_console.h"

#include <string_view>

#include "base/text.h"

namespace {

// "UTF-8" as code sets are written in locale names: utf8, UTF8, utf-8.
bool names_utf8(std::string_view codeset) {
  constexpr std::string_view want = "UTF8";
  size_t matched = 0;
  for (char c : codeset) {
    if (c == '-') continue;
    if (matched == want.size() || ascii_upper(c) != want[matched]) return false;
    ++matched;
  }
  return matched == want.size();
}

// The code set part of a locale name, language_TERRITORY.codeset@modifier; empty
// when the name has none ("C", "POSIX", "ja_JP").
std::string_view codeset_of(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  name.remove_prefix(dot + 1);
  return name.substr(0, name.find('@'));
}

}  // namespace

bool codeset_says_utf8(const char* locale_codeset, const char* lc_all, const char* lc_ctype,
                       const char* lang) {
  if (locale_codeset != nullptr) return names_utf8(locale_codeset);
  // The locale could not be set, so the program runs in the C locale; but the user's
  // terminal most likely uses the code set the variables name.
  for (const char* name : {lc_all, lc_ctype, lang})
    if (name != nullptr && *name != '\0') return names_utf8(codeset_of(name));
  return false;
}
