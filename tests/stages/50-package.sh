#!/usr/bin/env bash
# Installation and the Debian package, from stage 10's build tree as the README's
# steps make it: the manual page lints clean; cmake --install and cpack -G DEB put
# exactly the program, its compressed manual page, the copyright file and the
# compressed changelog in place; the package's fields are as a distribution wants
# them, and lintian (where installed) reports no error and only the warnings that
# the README names; the program taken out of the package prints its usage text.
set -euo pipefail
top="$LETSEL_TOP"
builds="${LETSEL_BUILD:-$top/build-check}"
build="$builds/build"
page="$top/doc/letsel.1"
skipped="${LETSEL_SKIPPED:-/dev/stderr}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "50-package: $*" >&2
  exit 1
}
[ -f "$build/CPackConfig.cmake" ] || fail "no build tree at $build: run stage 10 first"

# The manual page: mandoc's lint where it is installed, else man-db's warnings.
if command -v mandoc >/dev/null 2>&1; then
  mandoc -T lint -W warning "$page" >"$work/lint" 2>&1 || true
  linter="mandoc -T lint"
elif command -v man >/dev/null 2>&1; then
  MANROFFSEQ='' man --warnings -l -Tutf8 "$page" 2>"$work/lint" >/dev/null || true
  linter="man --warnings"
  echo "mandoc's lint of the manual page (needs mandoc), checked with man's warnings instead" >>"$skipped"
else
  fail "neither mandoc nor man is installed to check the manual page"
fi
if [ -s "$work/lint" ]; then
  cat "$work/lint" >&2
  fail "$linter reports on doc/letsel.1"
fi
echo "manual page: $linter clean"

# The usage text, byte for byte, as the program prints it when called bare.
printf 'LETSEL  Ver. 1.0\n\nUSAGE : LETSEL <FILENAME> <OPTIONS>\n\n' >"$work/usage"
check_usage() {
  local status=0
  (cd "$work" && "$1" >"$work/out" 2>"$work/err") || status=$?
  [ "$status" -eq 0 ] || fail "$1 exits with $status"
  cmp -s "$work/out" "$work/usage" || fail "$1 prints $(od -c "$work/out"), not the usage text"
  [ ! -s "$work/err" ] || fail "$1 writes to standard error: $(cat "$work/err")"
}

# A compressed file as Debian wants it: gzip at the highest level, with no name and
# no time in its header, holding exactly the given bytes.
check_gzip() {
  local header
  header=$(od -An -tx1 -N10 "$1" | tr -d ' \n')
  [ "$header" = 1f8b0800000000000203 ] || fail "$1 has the gzip header $header"
  gzip -dc "$1" | cmp -s - "$2" || fail "$1 does not hold $2"
}

# The files under usr/share/doc/letsel: the copyright file in the machine-readable
# format, with the licence's own text; the changelog, naming the package's version
# and its maintainer.
check_docs() {
  local doc="$1" version="$2" maintainer="$3"
  head -n 1 "$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
  grep -qx 'Copyright: 2026 The letsel developers' "$doc/copyright" || fail "copyright names no holder"
  sed -n '/^Permission/,$p' "$top/LICENSE" >"$work/licence"
  sed -n '/^License: Expat$/,$p' "$doc/copyright" | sed -n '/^ Permission/,$p' |
    sed -e 's/^ \.$//' -e 's/^ //' >"$work/copyright-licence"
  diff -u "$work/licence" "$work/copyright-licence" || fail "copyright's licence text is not LICENSE's"
  gzip -dc "$doc/changelog.gz" >"$work/changelog"
  check_gzip "$doc/changelog.gz" "$work/changelog"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
    fail "the changelog's version is not $version"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer)" = "$maintainer" ] ||
    fail "the changelog's maintainer is not $maintainer"
}

# cmake --install into a prefix of its own.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . -type f | sort) >"$work/installed"
printf '%s\n' ./bin/letsel ./share/doc/letsel/README.md.gz ./share/doc/letsel/changelog.gz \
  ./share/doc/letsel/copyright ./share/man/man1/letsel.1.gz >"$work/want-installed"
diff -u "$work/want-installed" "$work/installed" || fail "cmake --install installs other files"
check_gzip "$work/prefix/share/man/man1/letsel.1.gz" "$page"
check_gzip "$work/prefix/share/doc/letsel/README.md.gz" "$top/README.md"
check_usage "$work/prefix/bin/letsel"

# The installed program's help points to the installed documentation: the manual
# page and the README where it was installed, never to the source tree, and
# names no address the build was not given.
check_help() {
  "$1" --help >"$work/help" || fail "$1 --help fails"
  grep -qx 'The manual page: man letsel.' "$work/help" || fail "$1 --help names no manual page"
  grep -qxF "The README: $2/share/doc/letsel/README.md.gz (zless reads it)." "$work/help" ||
    fail "$1 --help does not name the README installed at $2"
  ! grep -n 'source tree\|example\.\(org\|com\)' "$work/help" || fail "$1 --help names the source tree or a placeholder"
}
check_help "$work/prefix/bin/letsel" "$work/prefix"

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
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/letsel/
-rw-r--r-- root/root ./usr/share/doc/letsel/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/letsel/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/letsel/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/letsel.1.gz
LIST
diff -u "$work/want-contents" "$work/contents" || fail "$(basename "$deb") holds other files"
for field in Package:letsel Section:hamradio Version:1.0 "Architecture:$(dpkg --print-architecture)"; do
  value=$(dpkg-deb -f "$deb" "${field%%:*}")
  [ "$value" = "${field#*:}" ] || fail "package field ${field%%:*} is '$value'"
done
for field in Maintainer Description Depends; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "package field $field is empty"
done
dpkg-deb -f "$deb" Description >"$work/description"
[ "$(wc -l <"$work/description")" -ge 3 ] || fail "the package's long description is not wrapped"
! grep -n '.\{81\}' "$work/description" || fail "the package's description has lines over 80 characters"

dpkg-deb -x "$deb" "$work/root"
check_gzip "$work/root/usr/share/man/man1/letsel.1.gz" "$page"
check_docs "$work/root/usr/share/doc/letsel" 1.0 "$(dpkg-deb -f "$deb" Maintainer)"
check_help "$work/root/usr/bin/letsel" "$work/root/usr"
# No placeholder address in what ships, unless the build was given one.
if [ -z "$(sed -n 's/^LETSEL_PACKAGE_HOMEPAGE:STRING=//p' "$build/CMakeCache.txt")" ]; then
  ! dpkg-deb -f "$deb" | grep -n 'example\.\(org\|com\)\|^Homepage:' ||
    fail "the package's fields name a home page it was not given"
  ! grep -n 'example\.\(org\|com\)' "$work/root/usr/share/doc/letsel/copyright" ||
    fail "the copyright file names a placeholder"
fi
check_usage "$work/root/usr/bin/letsel"
echo "package: $(basename "$deb") holds letsel, its manual page, copyright and changelog"

# The maintainer and the home page come from cache variables; Debian's DEBFULLNAME
# and DEBEMAIL give the maintainer when the variable is not set.
configured() {
  rm -rf "$work/vars"
  env "$@" -S "$top" -B "$work/vars" -DLETSEL_TESTS=OFF >/dev/null
}
configured cmake -DLETSEL_PACKAGE_MAINTAINER='A Tester <a@tester.example>' \
  -DLETSEL_PACKAGE_HOMEPAGE=https://tester.example/letsel
grep -qF 'set(CPACK_PACKAGE_CONTACT "A Tester <a@tester.example>")' "$work/vars/CPackConfig.cmake" ||
  fail "LETSEL_PACKAGE_MAINTAINER does not name the package's maintainer"
grep -qF 'set(CPACK_PACKAGE_HOMEPAGE_URL "https://tester.example/letsel")' \
  "$work/vars/CPackConfig.cmake" || fail "LETSEL_PACKAGE_HOMEPAGE does not name the home page"
grep -qx 'Source: https://tester.example/letsel' "$work/vars/copyright" ||
  fail "the copyright file's Source is not the home page"
grep -qF -- '-- A Tester <a@tester.example>  ' "$work/vars/changelog" ||
  fail "the changelog does not name the maintainer"
configured DEBFULLNAME='B Tester' DEBEMAIL=b@tester.example cmake
grep -qF 'set(CPACK_PACKAGE_CONTACT "B Tester <b@tester.example>")' "$work/vars/CPackConfig.cmake" ||
  fail "DEBFULLNAME and DEBEMAIL do not name the maintainer"
# Given neither, nothing names an address: no home page, no upstream contact, and
# cpack refuses a Debian package, which must name its maintainer.
configured env -u DEBFULLNAME -u DEBEMAIL cmake
! grep -n 'CPACK_PACKAGE_HOMEPAGE_URL\|example\.\(org\|com\)' "$work/vars/CPackConfig.cmake" ||
  fail "a build given no home page names one"
! grep -n '^Source:\|^Upstream-Contact:' "$work/vars/copyright" || fail "the copyright file names what it was not given"
if (cd "$work/vars" && cpack -G DEB >"$work/cpack" 2>&1); then
  fail "cpack made a Debian package without a maintainer"
fi
grep -q 'LETSEL_PACKAGE_MAINTAINER' "$work/cpack" || fail "cpack's refusal does not say what to set: $(cat "$work/cpack")"
echo "package: the maintainer and the home page follow their cache variables; without them none is named"

# lintian: no error, and every warning one that the README names with its reason.
if ! command -v lintian >/dev/null 2>&1; then
  echo "lintian on the package (needs lintian)" >>"$skipped"
  exit 0
fi
# lintian leaves cache files of its own in TMPDIR: they go with the stage's.
TMPDIR="$work" lintian --pedantic --display-info "$deb" >"$work/lintian" 2>"$work/lintian-err" || true
grep -v 'running with root privileges' "$work/lintian-err" >&2 || true
sed 's/^/lintian: /' "$work/lintian"
! grep -q '^E:' "$work/lintian" || fail "lintian reports errors on $(basename "$deb")"
for tag in $(sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' "$work/lintian" | sort -u); do
  grep -qF -- "\`$tag\`" "$top/README.md" || fail "lintian warns $tag, which the README does not name"
done
echo "package: lintian reports no error and no warning the README does not name"
