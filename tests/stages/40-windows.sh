#!/usr/bin/env bash
# The Windows program: a static letsel.exe cross-built with mingw-w64, warnings as
# errors, and the end-to-end tests of stage 10's build run against it under wine.
# Cases that cannot run because wine does not start here report as skipped.
set -euo pipefail
build="$LETSEL_TOP/build-windows"
cmake -S "$LETSEL_TOP" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$LETSEL_TOP/cmake/mingw-w64.cmake" \
  -DLETSEL_WERROR=ON
cmake --build "$build" -j"$LETSEL_JOBS"
cmake -S "$LETSEL_TOP/tests/windows" -B "$build/e2e" \
  -DLETSEL_E2E_TESTS="$LETSEL_TOP/build/tests/e2e_tests" -DLETSEL_WINDOWS_EXE="$build/letsel.exe"
ctest --test-dir "$build/e2e" --output-on-failure -j"$LETSEL_JOBS"
