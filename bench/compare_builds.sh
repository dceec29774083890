#!/usr/bin/env bash
# Runs two builds of letsel on the same generated logs and compares everything a
# run leaves behind: the rewritten log, the backup, the exit status and the
# message. Any difference is reported and makes the script fail.
#
#   bench/compare_builds.sh OLD_LETSEL NEW_LETSEL [MAKE_LOG]
#
# MAKE_LOG is the log generator (bench/make_log.cpp), built into a scratch
# directory when not given. Meant for every change that should leave the results
# alone: letters, bytes, codes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
old=$(realpath "$1")
new=$(realpath "$2")
if [[ $# -ge 3 ]]; then
  make_log=$(realpath "$3")
else
  make_log="$work/make_log"
  c++ -O2 -std=c++20 -o "$make_log" "$here/make_log.cpp"
fi

# Six key specifiers over the callsign, and a few other keys and write positions.
option_sets=(
  ""
  "-A"
  "-RC\"CLC#C\$C1C2"
  "-A -RC\"CLC#C\$C1C2"
  "-RCLC\"C#"
  "-A -RC1C2C3"
  "-RCL"
  "-R"
  "-RN1M1CL -W99"
  "-WML"
  "-W57 -RC\"CLC#C\$"
)
logs=(
  "0" "1" "30" "1000" "1000 --lf" "1000 --rough" "30000" "30000 --rough" "30000 --lone-cr"
  "30000 --wide" "30000 --switch" "30000 --switch --rough --lf" "200000" "200000 --rough"
  "200000 --lf" "200000 --lone-cr"
)

differences=0
cases=0
run_one() {  # build dir log options...
  local exe=$1 dir=$2 log=$3
  shift 3
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$log" "$dir/LOG.TXT"
  set +e
  (cd "$dir" && "$exe" LOG.TXT "$@" >stdout 2>stderr; echo $? >status)
  set -e
}

for log_args in "${logs[@]}"; do
  read -r -a gen_args <<<"$log_args"
  "$make_log" "${gen_args[@]}" --seed "${#log_args}" >"$work/in.txt"
  for variant in plain bad_band short_line ctrl_z long_lines; do
    [[ $variant != plain && $log_args != "1000" ]] && continue
    case $variant in
      plain) cp "$work/in.txt" "$work/log.txt" ;;
      bad_band) { cat "$work/in.txt"; printf '05-25 0000   JA1ZZZ                     599 001       1    14.0  CW\r\n'; } >"$work/log.txt" ;;
      short_line) { cat "$work/in.txt"; printf '05-25 0000   JA1ZZZ\r\n'; } >"$work/log.txt" ;;
      # A Ctrl-Z halfway, the text after it left as it is.
      ctrl_z) { head -n 500 "$work/in.txt"; printf '\x1a'; tail -n +501 "$work/in.txt"; } >"$work/log.txt" ;;
      # Data lines of 254 to 300 characters around the pieces of 255.
      long_lines)
        {
          head -n 500 "$work/in.txt"
          for length in 254 255 256 300; do
            line='05-25 0000   JA1ZZZ                     599 001       1    14  CW'
            while [[ ${#line} -lt $length ]]; do line+=X; done
            printf '%s\r\n' "$line"
          done
          tail -n +501 "$work/in.txt"
        } >"$work/log.txt" ;;
    esac
    for options in "${option_sets[@]}"; do
      read -r -a opts <<<"$options"
      run_one "$old" "$work/old" "$work/log.txt" "${opts[@]}"
      run_one "$new" "$work/new" "$work/log.txt" "${opts[@]}"
      cases=$((cases + 1))
      if ! diff -r "$work/old" "$work/new" >/dev/null; then
        echo "DIFFERENT: make_log $log_args ($variant), letsel $options"
        differences=$((differences + 1))
      fi
    done
  done
done
# The comparison itself must be able to fail: a changed letter has to show.
"$make_log" 1000 >"$work/log.txt"
run_one "$old" "$work/old" "$work/log.txt"
run_one "$old" "$work/new" "$work/log.txt" -A
if diff -r "$work/old" "$work/new" >/dev/null; then
  echo "the check cannot tell per-band letters from -A letters" >&2
  exit 1
fi
echo "$cases cases, $differences different"
[[ $differences -eq 0 ]]
