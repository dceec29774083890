#!/usr/bin/env bash
# A bounded fuzz run of every target under tests/fuzz: built with clang and
# -fsanitize=fuzzer,address,undefined in a build directory of its own, each target
# run for LETSEL_FUZZ_SECONDS (default 5, 60 in CI; 0 replays the corpora only) on
# a copy of its corpus, so that no new input lands in the source tree. A crash, a sanitizer
# report or a broken rule fails the stage; the input that did it is kept under the
# build directory.
set -euo pipefail
build="${LETSEL_BUILD:-$LETSEL_TOP/build-check}/fuzz"
seconds="${LETSEL_FUZZ_SECONDS:-5}"
targets=(column_spec command_line whole_run)

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
cat >"$probe/probe.cpp" <<'PROBE'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
PROBE
# Without clang and libFuzzer the stage cannot run: it says so and reports itself
# skipped (status 77), which the test command names in its summary.
skipped="${LETSEL_SKIPPED:-/dev/stderr}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzzing needs clang++ (Debian package clang)" >>"$skipped"
  exit 77
fi
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>"$probe/log"; then
  cat "$probe/log" >&2
  echo "clang++ cannot link libFuzzer (Debian package libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev)" >>"$skipped"
  exit 77
fi

cmake -S "$LETSEL_TOP" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DLETSEL_FUZZ=ON -DLETSEL_WERROR=ON
cmake --build "$build" -j"$LETSEL_JOBS" $(printf -- '--target fuzz_%s ' "${targets[@]}")

# Every input that once found a fault, once more.
ctest --test-dir "$build" --output-on-failure -R '^fuzz_.*_corpus$'

[ "$seconds" -gt 0 ] || exit 0

work="$build/fuzz-run"
rm -rf "$work"
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/found"
  cp "$LETSEL_TOP/tests/fuzz/corpus/$target/"* "$work/$target/corpus/"
  echo "fuzzing $target for ${seconds}s"
  if ! (cd "$work/$target" &&
        "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=8192 \
          -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
          -artifact_prefix="$work/$target/found/" corpus >log 2>&1); then
    tail -n 60 "$work/$target/log" >&2
    echo "fuzz target $target failed; its input: $(ls "$work/$target/found/")" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$work/$target/log" | sed "s/^/$target: /"
done
