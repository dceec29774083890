#!/usr/bin/env bash
# Wine for the Windows end-to-end tests, in the prefix named by WINEPREFIX.
#   wine.sh start           creates the prefix (the first start of wine), checks that
#                           wine runs a Windows program, and marks it ready; exits 77
#                           (skipped) when wine is missing or cannot start
#   wine.sh case TESTS ARG  runs the e2e test program TESTS with ARG when wine is
#                           ready, else exits 77 (skipped)
#   wine.sh codepage EXE    checks the message bytes of EXE on a console whose
#                           output code page is the default one (Shift_JIS goes
#                           out) and on one switched to UTF-8 (UTF-8 goes out)
#   wine.sh console EXE     checks, on a console, the English line after a
#                           failure's message (a name outside ASCII as itself)
#                           and after the usage text, and the line of the names
#                           not used with cmd's loop; that the default key typed
#                           as cmd wants it (-RC\^"CL), a redirection after it,
#                           is the default key; and the quick start's undo
#   wine.sh stop            ends the wine server of the prefix and removes its
#                           files under TMPDIR
set -uo pipefail
skip=77
ready=${LETSEL_WINE_READY:?}

# For a test of what the console shows: wine must be running, and script(1) must
# give it a terminal, since wine gives a program a console only on one. Sets work,
# a scratch folder removed at the exit, and exe, the program's path as wine names it.
begin_console_test() {
  if [ ! -e "$ready" ]; then
    echo "skipped: wine did not start (see the test windows.wine_start)"
    exit $skip
  fi
  if ! command -v script >/dev/null 2>&1; then
    echo "skipped: no script(1) for a terminal"
    exit $skip
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  exe="Z:${1//\//\\}"
}

case "${1:-}" in
  start)
    rm -f "$ready"
    if ! command -v wine >/dev/null 2>&1; then
      echo "skipped: wine is not installed"
      exit $skip
    fi
    mkdir -p "$WINEPREFIX" "$TMPDIR" "$HOME"
    # The server, and the services that the prefix's start brings up, stay for the
    # whole test run: no case pays for their start, and none of them holds a case's
    # output pipes open, since they all start here with their output in the log.
    wineserver -k >/dev/null 2>&1
    if ! wineserver -p >"$WINEPREFIX.log" 2>&1 </dev/null; then
      echo "skipped: the wine server cannot start:"
      cat "$WINEPREFIX.log"
      exit $skip
    fi
    if ! timeout 240 wine wineboot.exe --init >>"$WINEPREFIX.log" 2>&1 </dev/null; then
      echo "skipped: wine cannot create its prefix:"
      cat "$WINEPREFIX.log"
      exit $skip
    fi
    out=$(timeout 60 wine cmd.exe /c echo ready 2>>"$WINEPREFIX.log" </dev/null)
    if [ "$out" != $'ready\r' ]; then
      echo "skipped: wine cannot run a Windows program:"
      cat "$WINEPREFIX.log"
      exit $skip
    fi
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
  codepage)
    # The message itself goes to a file, so that the console does not redraw it.
    begin_console_test "$2"
    status=0
    # console_message NAME COMMANDS WANT: the bytes of "letsel -X" on standard
    # error after the cmd.exe COMMANDS, as hex.
    console_message() {
      rm -f "$work/err.txt"
      (cd "$work" && timeout 60 script -qec "wine cmd.exe /c '$2$exe -X 2>err.txt'" /dev/null \
        >/dev/null 2>&1)
      local got
      got=$(od -An -tx1 -v "$work/err.txt" 2>/dev/null | tr -s ' \n' ' ')
      if [ "$got" = " $3 " ]; then
        echo "ok: $1 console: $3"
      else
        echo "FAIL: $1 console: got [$got], want [ $3 ]"
        status=1
      fi
    }
    prefix="65 72 72 6f 72 20 3a 20"  # "error : "
    console_message default "" "$prefix 88 f8 90 94"
    console_message UTF-8 "chcp 65001 >nul & " "$prefix e5 bc 95 e6 95 b0"
    exit $status
    ;;
  console)
    begin_console_test "$2"
    status=0
    # on_console COMMANDS: what the console shows after the cmd.exe COMMANDS, its
    # line ends as LF, the console's control sequences taken out, and with them
    # the blanks, which wine's console draws as moves of the cursor.
    on_console() {
      (cd "$work" && timeout 60 script -qec "wine cmd.exe /c '$1'" /dev/null 2>&1 </dev/null) |
        sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b\][^\x07]*\x07//g' | tr -d '\r '
    }
    # shows NAME COMMANDS LINE: the console shows LINE, whole, on a line of its own
    # (blanks aside).
    shows() {
      local got
      got=$(on_console "$2")
      if printf '%s\n' "$got" | grep -qxF -- "${3// /}"; then
        echo "ok: $1: $3"
      else
        echo "FAIL: $1: no line [$3] in:"
        printf '%s\n' "$got"
        status=1
      fi
    }
    shows "a failure's words" "$exe -X" "letsel: '-X': code 14: unknown option; 'letsel --help' lists the options"
    # A name outside ASCII, typed in the console's code page (437, as on a
    # Windows console in the West: 0x90 0x82 are "É" and "é"), shows as itself,
    # though the program gets it in the ANSI code page (1252), whose bytes the
    # console would show as other characters; the terminal shows the console in
    # UTF-8.
    # (The console wraps the line at its width: its start is looked for.)
    printf '@chcp 437 >nul\r\n@%s \x90T\x82.TXT\r\n' "$exe" >"$work/name.cmd"
    LC_ALL=C.UTF-8 on_console name.cmd >"$work/name.out"
    if grep -aqF "letsel:ÉTé.TXT:code11:" "$work/name.out"; then
      echo "ok: a name outside ASCII shows as itself"
    else
      echo "FAIL: a name outside ASCII does not show as itself:"
      od -c "$work/name.out"
      status=1
    fi
    shows "the usage text's pointer" "$exe" "letsel: the options, in English: letsel --help"
    # Of several names the last is used; a line names the others, with cmd's loop
    # that letters each (the console wraps it at its width: its start is looked for).
    printf '%s\r\n' "m quoting" >"$work/ONE.TXT"
    cp "$work/ONE.TXT" "$work/TWO.TXT"
    on_console "$exe ONE.TXT TWO.TXT --check" >"$work/names.out"
    if tr -d '\n' <"$work/names.out" | grep -aqF 'letsel:onlythelastfilenameisused,TWO.TXT;notused:ONE.TXT;toletter'\
'eachlog:for%fin(ONE.TXTTWO.TXT)doletsel"%f"'; then
      echo "ok: the names not used, and cmd's loop"
    else
      echo "FAIL: no line of the names not used with cmd's loop in:"
      cat "$work/names.out"
      status=1
    fi
    # The quick start's way of typing the default key in cmd gives the same letters
    # as the default.
    printf '%s\r\n' "m quoting" \
      "05-25 0627   DU3T                       599 001     625    21  CW" >"$work/AA.TXT"
    cp "$work/AA.TXT" "$work/BB.TXT"
    cp "$work/AA.TXT" "$work/CC.TXT"
    (cd "$work" && timeout 60 wine "$2" AA.TXT >/dev/null 2>&1 </dev/null)
    # As typed at cmd's prompt: in a batch file, which cmd reads as it reads a line
    # typed (wine's own command line would quote the argument once more). A
    # redirection after the key stays cmd's, and so does an option.
    printf '%s\r\n' "@$exe BB.TXT -RC\\^\"CL > out.txt" "@$exe -RC\\^\"CL CC.TXT --dry-run > c.diff" \
      >"$work/key.cmd"
    (cd "$work" && timeout 60 wine cmd.exe /c key.cmd >/dev/null 2>&1 </dev/null)
    if cmp -s "$work/AA.TXT" "$work/BB.TXT" && ! cmp -s "$work/AA.TXT" "$work/\$A.TXT" && [ -e "$work/out.txt" ] &&
      grep -q '^+++ CC.TXT' "$work/c.diff" 2>/dev/null && [ ! -e "$work/\$C.TXT" ]; then
      echo "ok: cmd's -RC\\^\"CL is the default key, a redirection and an option after it"
    else
      echo "FAIL: cmd's -RC\\^\"CL gives other letters than the default key, or swallows what follows:"
      cat -A "$work/AA.TXT" "$work/BB.TXT" "$work/c.diff"
      status=1
    fi
    # The quick start's undo: copy /Y puts the backup back without a question.
    (cd "$work" && timeout 60 wine cmd.exe /c 'copy /Y $A.TXT AA.TXT' >/dev/null 2>&1 </dev/null)
    if cmp -s "$work/\$A.TXT" "$work/AA.TXT"; then
      echo "ok: copy /Y puts the backup back"
    else
      echo "FAIL: copy /Y did not put the backup back"
      status=1
    fi
    exit $status
    ;;
  stop)
    if command -v wineserver >/dev/null 2>&1 && [ -d "$WINEPREFIX" ]; then
      wineserver -k 2>/dev/null
      wineserver -w 2>/dev/null
    fi
    # The server's socket and lock, in a folder of wine's own under TMPDIR.
    rm -rf "${TMPDIR:?}"/wine-*
    exit 0
    ;;
  *)
    echo "usage: wine.sh start | case TESTS ARG | codepage EXE | console EXE | stop" >&2
    exit 2
    ;;
esac
