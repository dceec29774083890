#!/usr/bin/env bash
# Builds letsel and runs every test. Exits non-zero when any build or test fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

echo "== build and test"
cmake -S "$top" -B "$top/build" -DLETSEL_WERROR=ON
cmake --build "$top/build" -j"$jobs"
ctest --test-dir "$top/build" --output-on-failure -j"$jobs"
