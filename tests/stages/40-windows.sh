#!/usr/bin/env bash
# The Windows program: a static, stripped letsel.exe cross-built with mingw-w64,
# warnings as errors; the zip for Windows users (cpack), checked entry by entry;
# and the end-to-end tests of stage 10's build run against the program under
# wine. Without wine, or where wine cannot start, those tests are the part left
# out, and the test command says so.
set -euo pipefail
top="$LETSEL_TOP"
builds="${LETSEL_BUILD:-$top/build-check}"
build="$builds/windows"
skipped="${LETSEL_SKIPPED:-/dev/stderr}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "40-windows: $*" >&2
  exit 1
}

# The maintainer of stage 10's build, whose end-to-end tests run this program and
# expect its help to end as that build's does.
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DLETSEL_WERROR=ON \
  -DLETSEL_PACKAGE_MAINTAINER="The test command <check@tester.example>"
cmake --build "$build" -j"$LETSEL_JOBS"

# No symbols and no debugging sections: the program is stripped.
stripped() {
  x86_64-w64-mingw32-nm "$1" 2>&1 | grep -q 'no symbols' &&
    ! x86_64-w64-mingw32-objdump -h "$1" | grep -q '\.debug'
}
stripped "$build/letsel.exe" || fail "$build/letsel.exe is not stripped"

# The zip: the program, the README, the licence, the quick start and the manual
# page as HTML (when mandoc made it), under one folder.
rm -f "$build"/letsel-*.zip
(cd "$build" && cpack -G ZIP >/dev/null)
zip=$(ls "$build"/letsel-*-win64.zip)
folder=$(basename "$zip" .zip)
want=(LICENSE QUICKSTART.TXT README.md letsel.exe)
if command -v mandoc >/dev/null 2>&1; then
  want+=(letsel.1.html)
else
  echo "the manual page in the zip (needs mandoc)" >>"$skipped"
fi
printf "$folder/%s\n" "${want[@]}" | sort >"$work/want"
cmake -E tar tf "$zip" | grep -v '/$' | sort >"$work/got"
diff -u "$work/want" "$work/got" || fail "$(basename "$zip") holds other files"
(cd "$work" && cmake -E tar xf "$zip")
for file in LICENSE README.md; do
  cmp -s "$work/$folder/$file" "$top/$file" || fail "the zip's $file differs from the source's"
done
stripped "$work/$folder/letsel.exe" || fail "the zip's letsel.exe is not stripped"
# The quick start is a Windows text file: every line ends in CR LF, the last one
# too, and it says the same as its source.
quickstart="$work/$folder/QUICKSTART.TXT"
[ "$(tail -c 2 "$quickstart" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "QUICKSTART.TXT does not end in CR LF"
[ "$(grep -c $'\r$' "$quickstart")" = "$(wc -l <"$quickstart")" ] || fail "a line of QUICKSTART.TXT ends without CR"
tr -d '\r' <"$quickstart" | cmp -s - "$top/doc/windows-quickstart.txt" || fail "QUICKSTART.TXT differs from its source"
if [ -e "$work/$folder/letsel.1.html" ]; then
  grep -q '<title>LETSEL(1)</title>' "$work/$folder/letsel.1.html" ||
    fail "the zip's letsel.1.html is no rendering of the manual page"
fi
echo "zip: $(basename "$zip") holds ${want[*]}; letsel.exe ($(stat -c %s "$build/letsel.exe") bytes) is stripped"

if ! command -v wine >/dev/null 2>&1; then
  echo "the end-to-end tests under wine (needs wine)" >>"$skipped"
  exit 0
fi
cmake -S "$top/tests/windows" -B "$build/e2e" \
  -DLETSEL_E2E_TESTS="$builds/build/tests/e2e_tests" -DLETSEL_WINDOWS_EXE="$build/letsel.exe"
status=0
ctest --test-dir "$build/e2e" --output-on-failure -j"$LETSEL_JOBS" || status=$?
if [ ! -e "$build/e2e/wine-ready" ]; then
  echo "the end-to-end tests under wine (wine cannot start here; see windows.wine_start)" >>"$skipped"
else
  bash "$top/tests/support/skipped_tests.sh" "$build/e2e" | sed 's/^/test /' >>"$skipped"
fi
# Wine's prefix takes some 700 MB and a start of wine makes it anew in some 20 s:
# it goes with the stage, and so do its server's files and the home it saw.
export WINEPREFIX="$build/e2e/wineprefix" TMPDIR="$build/e2e/tmp" HOME="$build/e2e/home"
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
rm -rf "$build/e2e/wineprefix" "$build/e2e/tmp" "$build/e2e/home"
exit "$status"
