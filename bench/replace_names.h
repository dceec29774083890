// The names a replacement of a file uses beside it, shared by the benchmark's
// floors (bench/safe_replace and bench/floor_prototype): its directory, and its
// backup name, the file's name with "$" for its first character as letsel names it.
#pragma once

#include <string>

struct replace_names {
  std::string directory;  // "." for a name without a directory
  std::string backup;
};

// False when file names no file (it ends in a slash, or is empty).
inline bool names_beside(const std::string& file, replace_names& out) {
  const size_t slash = file.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  if (name_at >= file.size()) return false;
  out.directory = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  out.backup = file;
  out.backup[name_at] = '$';
  return true;
}
