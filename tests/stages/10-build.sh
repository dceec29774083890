#!/usr/bin/env bash
# The program and its unit and end-to-end tests, built as the README's build steps
# build them (Release) but with warnings as errors and a package maintainer, in a
# tree of its own that the later stages use too. Every test that GoogleTest skipped is named for the summary.
set -euo pipefail
build="${LETSEL_BUILD:-$LETSEL_TOP/build-check}/build"
# A maintainer, as a packager gives one, for the package of stage 50.
cmake -S "$LETSEL_TOP" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLETSEL_WERROR=ON -DLETSEL_TESTS=ON \
  -DLETSEL_PACKAGE_MAINTAINER="The test command <check@tester.example>"
cmake --build "$build" -j"$LETSEL_JOBS"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$LETSEL_JOBS"
bash "$LETSEL_TOP/tests/support/skipped_tests.sh" "$build" | sed 's/^/test /' >>"${LETSEL_SKIPPED:-/dev/stderr}"
