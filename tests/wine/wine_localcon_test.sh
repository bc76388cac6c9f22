#!/bin/bash
# localcon.exe under Wine, from a folder of its own with the project's DLLs
# beside it: with all of them it runs the host stand-ins' engine on Wine's
# console in a tmux pane (see wine_console_test.sh for why a pane); without
# any one of them the loader refuses to start it.
#
#   wine_localcon_test.sh WORKDIR BINDIR WINE_RUN...
set -u
source "$(dirname "$0")/../lib/common.sh"

work=$1
bin=$2
shift 2
wine_run=("$@")
dlls=(comm.dll bbs.dll tarn_api.dll mailstore.dll)

# A copy of the program with the DLLs named, and nothing else.
stage() {
  local dir=$1
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$bin/localcon.exe" "$dir/" || fail "no localcon.exe in $bin"
  for d in "$@"; do cp "$bin/$d" "$dir/" || fail "no $d in $bin"; done
}

fresh_work "$work"

# One DLL missing at a time: the program does not start, so nothing of it
# runs and no log is opened.
for missing in "${dlls[@]}"; do
  present=()
  for d in "${dlls[@]}"; do [ "$d" = "$missing" ] || present+=("$d"); done
  dir="$work/without_${missing%.dll}"
  stage "$dir" "${present[@]}"
  (cd "$dir" && "${wine_run[@]}" ./localcon.exe /LINE 3 >stdout.txt 2>&1 </dev/null)
  status=$?
  [ "$status" -ne 0 ] || fail "localcon.exe started without $missing"
  [ ! -e "$dir/local.log" ] || fail "localcon.exe ran without $missing: it wrote local.log"
  echo "without $missing: not started (status $status)"
done

# localcon needs a real terminal to run against.
need_tools tmux

# All present: it runs the stand-in engine, which greets with the line
# number and ends on Q.
dir="$work/complete"
stage "$dir" "${dlls[@]}"
trap 'tmux_ kill-server 2>/dev/null' EXIT
command=$(printf '%q ' "${wine_run[@]}" ./localcon.exe /line 3)
tmux_ new-session -d -x 80 -y 24 -c "$dir" "$command; echo \$? >status.txt; sleep 60" ||
  fail "tmux could not start a session"
# Deadlines only so that a program that never comes up fails the test.
for _ in $(seq 600); do
  tmux_ capture-pane -p | grep -q "Press keys" && break
  sleep 0.1
done
screen=$(tmux_ capture-pane -p)
grep -q "Welcome to Tarn BBS, line 3\." <<<"$screen" || fail "no greeting for line 3; the screen showed:
$screen"
tmux_ send-keys q
for _ in $(seq 600); do [ -s "$dir/status.txt" ] && break; sleep 0.1; done
[ "$(cat "$dir/status.txt" 2>/dev/null)" = 0 ] || fail "localcon.exe exited with [$(cat "$dir/status.txt" 2>/dev/null)]"
# The stand-in log is a text-mode file: CR LF lines on Windows.
tr -d '\r' <"$dir/local.log" 2>/dev/null | grep -q " +Connect Local$" || fail "local.log holds no +Connect Local entry"
echo "with all DLLs: greeted line 3, ended on q, logged +Connect Local"
