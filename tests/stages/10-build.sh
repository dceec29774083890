#!/usr/bin/env bash
# The program and its unit and end-to-end tests, warnings as errors.
set -euo pipefail
cmake -S "$LETSEL_TOP" -B "$LETSEL_TOP/build" -DLETSEL_WERROR=ON
cmake --build "$LETSEL_TOP/build" -j"$LETSEL_JOBS"
ctest --test-dir "$LETSEL_TOP/build" --output-on-failure -j"$LETSEL_JOBS"
