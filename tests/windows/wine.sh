#!/usr/bin/env bash
# Wine for the Windows end-to-end tests, in the prefix named by WINEPREFIX.
#   wine.sh start           creates the prefix (the first start of wine), checks that
#                           wine runs a Windows program, and marks it ready; exits 77
#                           (skipped) when wine is missing or cannot start
#   wine.sh case TESTS ARG  runs the e2e test program TESTS with ARG when wine is
#                           ready, else exits 77 (skipped)
#   wine.sh stop            ends the wine server of the prefix
set -uo pipefail
skip=77
ready=${LETSEL_WINE_READY:?}

case "${1:-}" in
  start)
    rm -f "$ready"
    if ! command -v wine >/dev/null 2>&1; then
      echo "skipped: wine is not installed"
      exit $skip
    fi
    mkdir -p "$WINEPREFIX"
    if ! timeout 240 wine wineboot.exe --init >"$WINEPREFIX.log" 2>&1; then
      echo "skipped: wine cannot create its prefix:"
      cat "$WINEPREFIX.log"
      exit $skip
    fi
    out=$(timeout 60 wine cmd.exe /c echo ready 2>>"$WINEPREFIX.log")
    if [ "$out" != $'ready\r' ]; then
      echo "skipped: wine cannot run a Windows program:"
      cat "$WINEPREFIX.log"
      exit $skip
    fi
    # The server stays for the whole test run, so that no case pays for its start.
    wineserver -p
    touch "$ready"
    echo "wine is ready in $WINEPREFIX"
    ;;
  case)
    if [ ! -e "$ready" ]; then
      echo "skipped: wine did not start (see the test windows.wine_start)"
      exit $skip
    fi
    exec "$2" "$3"
    ;;
  stop)
    if command -v wineserver >/dev/null 2>&1 && [ -d "$WINEPREFIX" ]; then
      wineserver -k 2>/dev/null
    fi
    exit 0
    ;;
  *)
    echo "usage: wine.sh start | case TESTS ARG | stop" >&2
    exit 2
    ;;
esac
