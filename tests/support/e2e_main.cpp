// The main of the end-to-end tests: GoogleTest's, with the cases that do not apply
// to the build under test (support/build_kind.h) left out of the filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/build_kind.h"
#include "support/process.h"

namespace test_support {

namespace {

std::vector<std::string>& patterns(build_kind kind) {
  static std::vector<std::string> posix, windows;
  return kind == build_kind::posix ? posix : windows;
}

}  // namespace

bool only_for(build_kind kind, const char* pattern) {
  patterns(kind).push_back(pattern);
  return true;
}

const char* cases_of_other_builds() {
  static std::string joined;
  joined.clear();
  for (const std::string& p : patterns(testing_windows_build() ? build_kind::posix : build_kind::windows))
    joined += (joined.empty() ? "" : ":") + p;
  return joined.c_str();
}

}  // namespace test_support

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string other = test_support::cases_of_other_builds();
  if (!other.empty()) {
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    GTEST_FLAG_SET(filter, filter + other);
  }
  return RUN_ALL_TESTS();
}
