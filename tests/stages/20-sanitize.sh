#!/usr/bin/env bash
# The program and every test again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build directory of its own. Any report ends the
# process that made it, so the test that ran it fails, and so does this stage.
# Every test that GoogleTest skipped is named for the summary.
set -euo pipefail
build="${LETSEL_BUILD:-$LETSEL_TOP/build-check}/sanitize"

# clang links its sanitizer runtimes into the program itself, so the tests may
# preload a library of their own into it; g++ serves where clang cannot build.
compiler=g++
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'int main() { return 0; }' >"$probe/probe.cpp"
if command -v clang++ >/dev/null 2>&1 &&
   clang++ -fsanitize=address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null &&
   "$probe/probe"; then
  compiler=clang++
fi
echo "sanitizer build with $compiler"

cmake -S "$LETSEL_TOP" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" \
  -DLETSEL_SANITIZE=address,undefined -DLETSEL_WERROR=ON
cmake --build "$build" -j"$LETSEL_JOBS"

# Every test's processes inherit these: the first report aborts the process, and a
# leak at exit is a report too.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:verify_asan_link_order=0
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
# qemu cannot run a sanitized program: the line scan under emulated processors is
# the release build's (stage 10).
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$LETSEL_JOBS" \
  -E '^LineScan\.TheKindChosenFollowsTheProcessor$'
bash "$LETSEL_TOP/tests/support/skipped_tests.sh" "$build" | sed 's/^/test /' >>"${LETSEL_SKIPPED:-/dev/stderr}"
