// Tests that apply to one kind of build only. The end-to-end tests run against the
// Linux program and, under wine, against the Windows one; a case that cannot apply
// to one of them (POSIX permission bits, a pseudo-terminal, locales, Windows
// paths) says so here, and the test program leaves it out of its listing and its
// runs against the other kind, so that it is neither run nor counted as skipped
// there. A case that could run but cannot on this machine still skips, and the
// test command names it.
#pragma once

namespace test_support {

enum class build_kind { posix, windows };

// Registers a GoogleTest name pattern ("Suite.Case", "Suite.*") whose cases apply
// only to builds of this kind; call it from a file's static initialization:
//   const bool registered = test_support::only_for(build_kind::posix, "Terminal.*");
bool only_for(build_kind kind, const char* pattern);

// The patterns of the cases that do not apply to the build under test, joined by
// ":"; empty when there are none.
const char* cases_of_other_builds();

}  // namespace test_support
