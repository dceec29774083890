#!/usr/bin/env bash
# The program built with LETSEL_PLAIN_SCAN, which holds no vector code: no vector
# compare in it, the tests of the scan and of what takes its marks (the common and
# the full way of the walk, the text input, the converter) on it, and every byte a
# run leaves the same as stage 10's program leaves.
set -euo pipefail
builds="${LETSEL_BUILD:-$LETSEL_TOP/build-check}"
build="$builds/plain-scan"
cmake -S "$LETSEL_TOP" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLETSEL_WERROR=ON -DLETSEL_TESTS=ON \
  -DLETSEL_PLAIN_SCAN=ON
cmake --build "$build" -j"$LETSEL_JOBS" --target letsel unit_tests
if objdump -d "$build/letsel" | grep -qE '\s(v?pcmpeqb|v?pmovmskb)\s'; then
  echo "15-plain-scan: $build/letsel holds vector compares" >&2
  exit 1
fi
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$LETSEL_JOBS" \
  -R '^(CommonLinesDifferential|TextFileTest|Converter)\.'
bash "$LETSEL_TOP/bench/compare_builds.sh" "$builds/build/letsel" "$build/letsel"
