#!/usr/bin/env bash
# Builds letsel and runs every test: each stage under tests/stages, in name order.
# Exits non-zero when any stage fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export LETSEL_TOP="$top"
export LETSEL_JOBS=$(nproc 2>/dev/null || echo 2)
for stage in "$top"/tests/stages/*.sh; do
  echo "== $(basename "$stage" .sh)"
  bash "$stage"
done
echo "== all stages passed"
