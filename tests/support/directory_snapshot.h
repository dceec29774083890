// A directory as a run that touches nothing must leave it, and a log as a copy
// with LF line ends holds it: for the tests that set the dry run and the check
// beside a real run.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>

#include "support/process.h"

namespace test_support {

// Every file of a directory tree with its bytes and its modification time, in
// nanoseconds: what a run that touches nothing leaves as it was.
inline std::map<std::string, std::string> snapshot(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const std::string& name : list_dir(directory)) {
    const std::string path = directory + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    const std::string when = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISDIR(st.st_mode)) {
      files[name + "/"] = when;
      for (const auto& [inner, what] : snapshot(path)) files[name + "/" + inner] = what;
    } else {
      files[name] = when + " " + read_file(path);
    }
  }
  return files;
}

// The log as a copy with LF line ends holds it: each CR LF as LF.
inline std::string lf_copy(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out += bytes[i];
  return out;
}

}  // namespace test_support
