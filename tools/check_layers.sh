#!/bin/sh
# Checks that the layers of src/ point one way: a file includes only headers of its
# own layer or of the layers below it (base <- logfile <- alloc <- run), and that
# platform conditionals stay in the platform files (*_posix.cpp, *_windows.cpp).
# Prints every offence and exits 1 when there is one.
top=$(cd "$(dirname "$0")/.." && pwd)
rank() {
  case "$1" in
    base) echo 0 ;; logfile) echo 1 ;; alloc) echo 2 ;; run) echo 3 ;; *) echo 9 ;;
  esac
}
status=0
for file in "$top"/src/*/*.h "$top"/src/*/*.cpp; do
  layer=$(basename "$(dirname "$file")")
  own=$(rank "$layer")
  if [ "$own" = 9 ]; then
    echo "${file#"$top"/}: in no layer"
    status=1
    continue
  fi
  for included in $(sed -n 's/^#include "\([a-z]*\)\/.*"$/\1/p' "$file"); do
    if [ "$(rank "$included")" -gt "$own" ]; then
      echo "${file#"$top"/}: $layer includes $included, a higher layer"
      status=1
    fi
  done
done
for file in $(grep -l '_WIN32' "$top"/src/*/*.h "$top"/src/*/*.cpp 2>/dev/null); do
  case "$file" in
    *_posix.cpp | *_windows.cpp) ;;
    *) echo "${file#"$top"/}: a platform conditional outside the platform files"; status=1 ;;
  esac
done
[ "$status" = 0 ] && echo "layers point one way (base <- logfile <- alloc <- run); no _WIN32 outside the platform files"
exit "$status"
