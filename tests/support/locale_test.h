// A fixture for tests that set LC_ALL: the variable as the test found it, and the
// C locale for the process, are put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace test_support {

struct locale_test : ::testing::Test {
  void SetUp() override {
    const char* old = std::getenv("LC_ALL");
    had_lc_all = old != nullptr;
    if (had_lc_all) old_lc_all = old;
  }
  void TearDown() override {
    if (had_lc_all) setenv("LC_ALL", old_lc_all.c_str(), 1);
    else unsetenv("LC_ALL");
    std::setlocale(LC_CTYPE, "C");
  }
  static void use(const char* locale) { setenv("LC_ALL", locale, 1); }
  static bool have_utf8_locale() {
    const bool ok = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    std::setlocale(LC_CTYPE, "C");
    return ok;
  }
  bool had_lc_all = false;
  std::string old_lc_all;
};

}  // namespace test_support
