#!/usr/bin/env bash
# Names every test of the last ctest run in the build tree BUILD that was skipped,
# one a line, "NAME (REASON)", from BUILD/Testing/Temporary/LastTest.log. GoogleTest
# marks a skipped case "[  SKIPPED ]" and gives its reason on the line after
# "FILE:LINE: Skipped"; the wine runner (tests/windows/wine.sh) says "skipped: REASON".
#   bash tests/support/skipped_tests.sh BUILD
log="${1:?usage: skipped_tests.sh BUILD}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / {
    name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); sub(/ *# .*/, "", name)
    skipped = 0; reason = ""; want = 0; next
  }
  want { if (reason == "") reason = $0; want = 0 }
  /: Skipped$/ { want = 1 }
  /^skipped: / { if (reason == "") reason = substr($0, 10); skipped = 1 }
  /^\[  SKIPPED \] / { skipped = 1 }
  /^<end of output>$/ {
    if (skipped) print name " (" (reason == "" ? "no reason given" : reason) ")"
    skipped = 0
  }
' "$log"
