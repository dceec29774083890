// The kind of line scan the program chooses, on the processor it runs on: read
// back from this test program itself, run again under an emulated processor of
// each kind (qemu-x86_64 -cpu), where qemu is there.
#include "logfile/line_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "support/process.h"

namespace {

const char* name_of(scan_kind kind) {
  switch (kind) {
    case scan_kind::plain: return "plain";
    case scan_kind::sse2: return "sse2";
    case scan_kind::avx2: return "avx2";
  }
  return "?";
}

// Under an emulated processor, LETSEL_SCAN_EXPECTED names the kind to be chosen
// there. Otherwise the test runs itself so: on a processor with everything; on
// one without AVX2 but with POPCNT and BMI1, which the AVX2 scan needs besides
// AVX2 and which alone do not make it; and on one of the first x86-64 kind.
TEST(LineScan, TheKindChosenFollowsTheProcessor) {
  if (const char* expected = std::getenv("LETSEL_SCAN_EXPECTED")) {
    EXPECT_STREQ(name_of(line_scan_kind()), expected);
    return;
  }
#if !defined(__x86_64__) || defined(LETSEL_SANITIZED)
  // A sanitizer's shadow memory is not what qemu's user mode maps.
  GTEST_SKIP() << "an x86-64 build without a sanitizer, which qemu runs";
#else
  if (!line_scan_available(scan_kind::sse2)) GTEST_SKIP() << "a build with the plain scan alone";
  if (std::system("command -v qemu-x86_64 >/dev/null 2>&1") != 0) {
    test_support::report_left_out("the line scan on emulated processors (needs qemu-x86_64, Debian package qemu-user)");
    GTEST_SKIP() << "qemu-x86_64 is missing";
  }
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  struct Case {
    const char* cpu;
    const char* kind;
  };
  const Case cases[] = {{"max", "avx2"}, {"max,-avx2", "sse2"}, {"qemu64", "sse2"}};
  for (const Case& c : cases) {
    const std::string command = std::string("LETSEL_SCAN_EXPECTED=") + c.kind + " qemu-x86_64 -cpu " + c.cpu + " '" +
                                self + "' --gtest_filter=LineScan.TheKindChosenFollowsTheProcessor >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << c.cpu << ": not " << c.kind;
  }
#endif
}

}  // namespace
