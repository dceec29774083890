#!/usr/bin/env bash
# Builds letsel and runs it on a scratch copy of the bundled example log, then
# shows what the run changed and the backup it left. The bundled file itself is
# never touched; the scratch directory is removed at the end, however the demo
# ends, and only the build tree build-demo/ stays.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
echo "building letsel in $top/build-demo/ (it stays there; delete it when done)"
cmake -S "$top" -B "$top/build-demo" -DLETSEL_TESTS=OFF >/dev/null
cmake --build "$top/build-demo" --target letsel -j"$(nproc)" >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$top/examples/CONTEST.TXT" "$scratch/"
cd "$scratch"
echo "\$ letsel CONTEST.TXT        (in the scratch directory $scratch)"
status=0
"$top/build-demo/letsel" CONTEST.TXT || status=$?
echo "exit status: $status"
echo
echo "files now:"
ls -l
echo
echo "lines that changed (the backup \$ONTEST.TXT against the rewritten CONTEST.TXT):"
diff <(tr -d '\r' <'$ONTEST.TXT') <(tr -d '\r' <CONTEST.TXT) || true
echo
echo "the scratch directory is removed now; the build stays in $top/build-demo/"
