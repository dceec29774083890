#!/usr/bin/env bash
# The test command: builds letsel and runs every test, one stage after the other
# (tests/stages/*.sh, in name order), every build tree under build-check/.
#
# First it looks for what .ci/packages lists. As root on a system with apt-get it
# installs what is missing; otherwise it installs nothing, names what is missing
# and the one command that installs it, and skips each stage that cannot run
# without it. The summary at the end names every stage that was skipped, or ran
# with a part left out, and why, and every test that GoogleTest skipped.
#
# It leaves nothing behind outside build-check/: the stages' temporary files go to
# build-check/tmp (TMPDIR), which must be empty when they are done and is removed;
# wine's prefix, server files and home go under the Windows build tree and are
# removed by its stage.
#
#   LETSEL_INSTALL=0        never install, not even as root
#   LETSEL_NO_SKIP=1        a skipped stage, a part of one, or a skipped test fails
#                           the run (CI)
#   LETSEL_FUZZ_SECONDS=N   fuzz each target for N seconds (default 5; 0 only
#                           replays the corpora)
#   LETSEL_JOBS=N           parallel jobs (default: the number of processors)
#   LETSEL_KEEP_GOING=0     stop at the first stage that fails (default 1: run
#                           every stage)
#
# Each stage's output goes to the terminal and to build-check/STAGE.log; under a
# stage that failed, the summary names each test that failed (the suite and the
# name, as ctest and GoogleTest give them) and the log. The file systems' tools
# in /usr/sbin and /sbin are found for a user whose PATH lacks those.
#
# Exit status: 0 when every stage that ran passed; 1 when one failed or left a
# temporary file behind, or with
# LETSEL_NO_SKIP=1 when anything was skipped; 2 when something that every stage
# needs is missing (the compiler, CMake, make, GoogleTest, patch).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export LETSEL_TOP="$top"
export LETSEL_BUILD="$top/build-check"
export LETSEL_JOBS="${LETSEL_JOBS:-$(nproc 2>/dev/null || echo 2)}"
export LETSEL_FUZZ_SECONDS="${LETSEL_FUZZ_SECONDS:-5}"
install="${LETSEL_INSTALL:-1}"
no_skip="${LETSEL_NO_SKIP:-0}"
keep_going="${LETSEL_KEEP_GOING:-1}"
# mkfs.* and their kin live in the system's sbin directories, which an ordinary
# user's PATH may lack; the tests call them by name.
for dir in /usr/local/sbin /usr/sbin /sbin; do
  case ":$PATH:" in *":$dir:"*) ;; *) [ -d "$dir" ] && PATH="$PATH:$dir" ;; esac
done
export PATH
mkdir -p "$LETSEL_BUILD"
export TMPDIR="$LETSEL_BUILD/tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"

# Reads .ci/packages into parallel arrays: probe, package, who needs it.
probes=() packages=() needers=()
while read -r probe package needer _; do
  case "$probe" in ''|'#'*) continue ;; esac
  probes+=("$probe") packages+=("$package") needers+=("$needer")
done <"$top/.ci/packages"

present() {
  if [[ "$1" == /* ]]; then [ -e "$1" ]; else command -v "$1" >/dev/null 2>&1; fi
}

# The packages whose probe fails, each once, in the list's order.
missing_packages() {
  local i seen=" "
  for i in "${!probes[@]}"; do
    present "${probes[$i]}" && continue
    [[ "$seen" == *" ${packages[$i]} "* ]] && continue
    seen+="${packages[$i]} "
    printf '%s\n' "${packages[$i]}"
  done
}

mapfile -t missing < <(missing_packages)
if [ ${#missing[@]} -gt 0 ] && [ "$install" != 0 ] && [ "$(id -u)" = 0 ] &&
   command -v apt-get >/dev/null 2>&1; then
  echo "== installing ${missing[*]}"
  apt_install() {
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" \
      >>"$LETSEL_BUILD/apt.log" 2>&1
  }
  : >"$LETSEL_BUILD/apt.log"
  apt-get update -qq >>"$LETSEL_BUILD/apt.log" 2>&1 || true
  # One package this release does not have must not keep the others out.
  if ! apt_install "${missing[@]}"; then
    for package in "${missing[@]}"; do
      apt_install "$package" || echo "== could not install $package (see $LETSEL_BUILD/apt.log)" >&2
    done
  fi
  mapfile -t missing < <(missing_packages)
fi
install_command=""
if [ ${#missing[@]} -gt 0 ]; then
  sudo="sudo "
  [ "$(id -u)" = 0 ] && sudo=""
  install_command="${sudo}apt-get install --no-install-recommends ${missing[*]}"
  echo "== missing: ${missing[*]}"
  echo "   to install (Debian package names): $install_command"
fi

# Whatever is missing that every stage needs ends the run here.
for i in "${!probes[@]}"; do
  if [ "${needers[$i]}" = all ] && ! present "${probes[$i]}"; then
    echo "== cannot test: ${probes[$i]} is missing (Debian package ${packages[$i]})" >&2
    exit 2
  fi
done

# The reason a stage cannot run, empty when it can.
blocked() {
  local i reason=""
  for i in "${!probes[@]}"; do
    if [ "${needers[$i]}" = "$1" ] && ! present "${probes[$i]}"; then
      reason+="${reason:+, }${probes[$i]} (${packages[$i]})"
    fi
  done
  [ -z "$reason" ] || echo "needs $reason"
}

# The tests that failed in a stage's log, each once: ctest's list of them ("  12 -
# Suite.Name (Failed)", with the test tree named where a stage runs several) and
# GoogleTest's "[  FAILED  ] Suite.Name" of a test program run by itself; and a
# stage's own "NAME: what" line of a check of its own that failed.
failed_tests() {
  sed -n -e '/^[[:space:]]*[0-9]\{1,\} - .* (Skipped)$/d' \
    -e 's/^[[:space:]]*[0-9]\{1,\} - \(.*\) (\(Failed\|Timeout\|SEGFAULT\|Subprocess aborted\|Child aborted\|Not Run\|[A-Za-z ]*\))$/\1/p' \
    -e 's/^\[  FAILED  \] \([^ ,]*\)\(, where .*\)\{0,1\} ([0-9]* ms)$/\1/p' \
    -e 's/^\[  FAILED  \] \([^ ,]*\), where .*/\1/p' \
    -e "s/^$name: \(.*\)/$name: \1/p" "$1" | sed 's/  # .*//' | awk '!seen[$0]++'
}

# A stage reports a part it leaves out by a line in the file LETSEL_SKIPPED names,
# and a stage it cannot run at all by exit status 77 with the reason there.
summary=() failed=0 skipped=0
for stage in "$top"/tests/stages/*.sh; do
  name=$(basename "$stage" .sh)
  reason=$(blocked "$name")
  if [ -n "$reason" ]; then
    echo "== $name: skipped, $reason"
    summary+=("$(printf '%-12s skipped: %s' "$name" "$reason")")
    skipped=1
    continue
  fi
  if [ "$failed" -ne 0 ] && [ "$keep_going" = 0 ]; then
    summary+=("$(printf '%-12s not run: LETSEL_KEEP_GOING=0 and a stage failed' "$name")")
    continue
  fi
  echo "== $name"
  export LETSEL_SKIPPED="$LETSEL_BUILD/$name.skipped"
  rm -f "$LETSEL_SKIPPED"
  log="$LETSEL_BUILD/$name.log"
  start=$SECONDS
  bash "$stage" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  took="$((SECONDS - start))s"
  # What the stage left out, one a line under its own.
  notes=()
  [ -s "$LETSEL_SKIPPED" ] && mapfile -t notes <"$LETSEL_SKIPPED"
  if [ "$status" -eq 0 ] && [ ${#notes[@]} -gt 0 ]; then
    summary+=("$(printf '%-12s passed (%s), without:' "$name" "$took")")
    skipped=1
  elif [ "$status" -eq 0 ]; then
    summary+=("$(printf '%-12s passed (%s)' "$name" "$took")")
  elif [ "$status" -eq 77 ]; then
    summary+=("$(printf '%-12s skipped:' "$name")")
    [ ${#notes[@]} -gt 0 ] || notes=("no reason given")
    skipped=1
  else
    summary+=("$(printf '%-12s FAILED (%s, status %s), its output in %s' "$name" "$took" "$status" \
      "${log#"$top"/}")")
    failed=1
    mapfile -t failures < <(failed_tests "$log")
    for test in "${failures[@]}"; do summary+=("$(printf '%-12s   failed: %s' "" "$test")"); done
  fi
  for note in "${notes[@]}"; do summary+=("$(printf '%-12s   %s' "" "$note")"); done
done

# A temporary file that a stage or a test left behind is a fault of it.
mapfile -t left < <(cd "$TMPDIR" && ls -A)
if [ ${#left[@]} -gt 0 ]; then
  summary+=("$(printf '%-12s FAILED: left in TMPDIR by the stages: %s' "tmp" "${left[*]}")")
  failed=1
fi
rm -rf "$TMPDIR"

echo "== summary"
printf '   %s\n' "${summary[@]}"
if [ -n "$install_command" ]; then
  echo "   missing: ${missing[*]}"
  echo "   to install them: $install_command"
fi
if [ "$failed" -ne 0 ]; then
  echo "== a stage failed"
  exit 1
fi
if [ "$skipped" -ne 0 ] && [ "$no_skip" = 1 ]; then
  echo "== LETSEL_NO_SKIP=1, and not everything ran"
  exit 1
fi
if [ "$skipped" -ne 0 ]; then
  echo "== every stage that ran passed; the ones above were skipped"
else
  echo "== all stages passed"
fi
