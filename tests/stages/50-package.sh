#!/usr/bin/env bash
# Installation and the Debian package: the manual page lints without a warning,
# cmake --install and cpack -G DEB put exactly the program and its manual page in
# place, and the program taken out of the package prints its usage text.
set -euo pipefail
top="$LETSEL_TOP"
build="$top/build-package"
page="$top/doc/letsel.1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "50-package: $*" >&2
  exit 1
}

# The manual page: mandoc's lint where it is installed, else man-db's warnings.
if command -v mandoc >/dev/null 2>&1; then
  mandoc -T lint -W warning "$page" >"$work/lint" 2>&1 || true
  linter="mandoc -T lint"
elif command -v man >/dev/null 2>&1; then
  MANROFFSEQ='' man --warnings -l -Tutf8 "$page" 2>"$work/lint" >/dev/null || true
  linter="man --warnings"
else
  fail "neither mandoc nor man is installed to check the manual page"
fi
if [ -s "$work/lint" ]; then
  cat "$work/lint" >&2
  fail "$linter reports on doc/letsel.1"
fi
echo "manual page: $linter clean"

cmake -S "$top" -B "$build" -DLETSEL_TESTS=OFF -DCMAKE_BUILD_TYPE=Release -DLETSEL_WERROR=ON \
  >/dev/null
cmake --build "$build" -j"$LETSEL_JOBS" >/dev/null

# The usage text, byte for byte, as the program prints it when called bare.
printf 'LETSEL  Ver. 1.0\n\nUSAGE : LETSEL <FILENAME> <OPTIONS>\n\n' >"$work/usage"
check_usage() {
  local status=0
  (cd "$work" && "$1" >"$work/out" 2>"$work/err") || status=$?
  [ "$status" -eq 0 ] || fail "$1 exits with $status"
  cmp -s "$work/out" "$work/usage" || fail "$1 prints $(od -c "$work/out"), not the usage text"
  [ ! -s "$work/err" ] || fail "$1 writes to standard error: $(cat "$work/err")"
}

# cmake --install into a prefix of its own.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . -type f | sort) >"$work/installed"
printf './bin/letsel\n./share/man/man1/letsel.1\n' >"$work/want-installed"
diff -u "$work/want-installed" "$work/installed" || fail "cmake --install installs other files"
cmp -s "$work/prefix/share/man/man1/letsel.1" "$page" || fail "the installed manual page differs"
check_usage "$work/prefix/bin/letsel"

# The package: exactly these entries, owned by root, with these modes.
rm -f "$build"/letsel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/letsel_*.deb)
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sort -k3 >"$work/contents"
cat >"$work/want-contents" <<'LIST'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/letsel
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/letsel.1
LIST
diff -u "$work/want-contents" "$work/contents" || fail "$(basename "$deb") holds other files"
for field in Package:letsel Section:hamradio "Architecture:$(dpkg --print-architecture)"; do
  value=$(dpkg-deb -f "$deb" "${field%%:*}")
  [ "$value" = "${field#*:}" ] || fail "package field ${field%%:*} is '$value'"
done
for field in Maintainer Description Depends; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "package field $field is empty"
done

dpkg-deb -x "$deb" "$work/root"
cmp -s "$work/root/usr/share/man/man1/letsel.1" "$page" || fail "the packaged manual page differs"
check_usage "$work/root/usr/bin/letsel"
echo "package: $(basename "$deb") holds letsel and its manual page; letsel prints its usage text"
