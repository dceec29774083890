#!/usr/bin/env bash
# Builds letsel and shows, on a scratch copy of the bundled example log, what a new
# user needs: the dry run's preview and which entries get a blank and why, the run
# itself, the change as diff -u shows it, and how to preview, check and undo. The
# bundled file itself is never touched; the scratch directory is removed at the
# end, however the demo ends, and only the build tree build-demo/ stays.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
echo "building letsel in $top/build-demo/ (it stays there; delete it when done)"
cmake -S "$top" -B "$top/build-demo" -DLETSEL_TESTS=OFF >/dev/null
cmake --build "$top/build-demo" --target letsel -j"$(nproc)" >/dev/null
letsel="$top/build-demo/letsel"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$top/examples/CONTEST.TXT" "$scratch/"
cd "$scratch"

echo
echo "1. A preview: the dry run changes no file. The summary goes to the terminal,"
echo "   the change, as a diff, to CONTEST.diff."
echo
echo "\$ letsel CONTEST.TXT --dry-run > CONTEST.diff"
"$letsel" CONTEST.TXT --dry-run >CONTEST.diff

# The log as the run would write it: the log, LF for CR LF, with each line that the
# diff takes out replaced by the line it puts in.
awk '
  FNR == NR {
    if (/^@@ /) { split($2, range, ","); old = -range[1] - 1; next }
    if (/^(---|\+\+\+) /) next
    if (/^ /) { old++; next }
    if (/^-/) { old++; queue[++queued] = old; next }
    if (/^\+/) { changed[queue[++taken]] = substr($0, 2) }
    next
  }
  { sub(/\r$/, ""); print (FNR in changed) ? changed[FNR] : $0 }
' CONTEST.diff CONTEST.TXT >preview.txt

echo
echo "   A band has 26 letters, so at most 26 of its entries get one, and an entry"
echo "   whose letters (by default the last two of its callsign) all went to other"
echo "   entries of its band gets a blank. Which entries the run leaves blank, and why:"
awk '
  /^m/ { next }
  {
    call = substr($0, 14); sub(/[ \/].*/, "", call)
    band = substr($0, 58); sub(/^ +/, "", band); sub(/ .*/, "", band)
    letter = substr($0, 57, 1)
    n++; calls[n] = call; bands[n] = band; letters[n] = letter
    if (letter != " ") holder[band, letter] = call
    if (++entries[band] > 26) crowded[band] = entries[band]
  }
  END {
    for (band in crowded)
      printf "     %s MHz has %d entries: %d of them get no letter at all\n", band, crowded[band], crowded[band] - 26
    for (i = 1; i <= n; i++) {
      if (letters[i] != " ") continue
      why = ""
      for (k = length(calls[i]) - 1; k <= length(calls[i]); k++) {
        c = substr(calls[i], k, 1)
        if (c !~ /[A-Za-z]/) { why = why (why == "" ? "" : ", ") c " is no letter"; continue }
        c = toupper(c)
        why = why (why == "" ? "" : ", ") c ((bands[i], c) in holder ? " went to " holder[bands[i], c] : " stayed free")
      }
      printf "     %-8s %4s MHz: %s\n", calls[i], bands[i], why
    }
  }
' preview.txt

echo
echo "2. The run: it letters the log and keeps the log as it was as the backup."
echo
echo "\$ letsel CONTEST.TXT"
status=0
"$letsel" CONTEST.TXT || status=$?
echo "exit status: $status"
ls -l -- CONTEST.TXT '$ONTEST.TXT'

echo
echo "3. The change, the backup against the lettered log (line ends aside):"
echo
echo "\$ diff -u \$ONTEST.TXT CONTEST.TXT"
diff -u --label '$ONTEST.TXT' --label CONTEST.TXT <(tr -d '\r' <'$ONTEST.TXT') <(tr -d '\r' <CONTEST.TXT) || true

echo
echo "On your own log, MYLOG.TXT here, with its backup \$YLOG.TXT beside it:"
echo "  preview a run:       letsel MYLOG.TXT --dry-run > MYLOG.diff"
echo "  find the bad lines:  letsel MYLOG.TXT --check"
echo "  undo every run:      cp '\$YLOG.TXT' MYLOG.TXT"
