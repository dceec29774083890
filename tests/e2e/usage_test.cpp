/*
 * Checks that a run without arguments succeeds, with the usage text on standard output alone.
 */
#include <gtest/gtest.h>

#include "support/process.h"

namespace {

using test_support::run_letsel;

TEST(Usage, NoArgumentsPrintsUsage) {
  test_support::scratch_dir dir;
  const auto r = run_letsel({}, test_support::in_dir(dir.path));
  const std::string nl = test_support::console_line_end();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "LETSEL  Ver. 1.0" + nl + nl + "USAGE : LETSEL <FILENAME> <OPTIONS>" + nl + nl);
  EXPECT_EQ(r.err, "");
  // The test puts nothing in the directory, so an entry would come from the run.
  EXPECT_TRUE(test_support::list_dir(dir.path).empty());
}

}  // namespace
