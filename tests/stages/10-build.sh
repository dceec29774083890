#!/usr/bin/env bash
# The program and its unit and end-to-end tests, warnings as errors.
set -euo pipefail
cmake -S "$LETSEL_TOP" -B "$LETSEL_TOP/build" -DLETSEL_WERROR=ON -DLETSEL_TESTS=ON
cmake --build "$LETSEL_TOP/build" -j"$LETSEL_JOBS"
ctest --test-dir "$LETSEL_TOP/build" --output-on-failure --no-tests=error -j"$LETSEL_JOBS"
