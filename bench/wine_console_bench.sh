#!/bin/bash
# Console output of the Windows build on Wine's console in a tmux pane:
# wine_console_bench.exe (TStdio against raw WriteFile of the same blocks),
# then a paste of KEYS keys into localcon.exe, timed until the stand-in
# engine, which echoes every key as a line, has ended on the Q after them.
#
#   bench/wine_console_bench.sh [BUILD] [LINES] [KEYS]   defaults: build/windows 500 20000
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
lines=${2:-500}
keys=${3:-20000}
run=("$root/cmake/wine-run.sh" "$build/wineprefix")
command -v tmux >/dev/null || { echo "tmux is not installed (scripts/setup.sh installs it)"; exit 1; }
work=$(mktemp -d)
tmux_() { tmux -u -S "$work/tmux.sock" "$@"; }
trap 'tmux_ kill-server 2>/dev/null; rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8
"${run[@]}" --init

command=$(printf '%q ' "${run[@]}" "$build/bin/wine_console_bench.exe" "$work/report.txt" "$lines")
tmux_ new-session -d -x 80 -y 24 -c "$work" "$command; sleep 600"
for _ in $(seq 6000); do [ -s "$work/report.txt" ] && break; sleep 0.1; done
cat "$work/report.txt"
tmux_ kill-server 2>/dev/null

cp "$build/bin/localcon.exe" "$build/bin/comm.dll" "$build/bin/bbs.dll" "$build/bin/tarn_api.dll" \
   "$build/bin/mailstore.dll" "$work/"
command=$(printf '%q ' "${run[@]}" ./localcon.exe /LINE 1)
tmux_ new-session -d -x 80 -y 24 -c "$work" "$command; echo done >status.txt; sleep 600"
for _ in $(seq 600); do tmux_ capture-pane -p | grep -q "Press keys" && break; sleep 0.1; done
{ head -c "$keys" /dev/zero | tr '\0' a; printf q; } >"$work/paste.txt"
tmux_ load-buffer "$work/paste.txt"
start=$(date +%s%N)
tmux_ paste-buffer
while [ ! -s "$work/status.txt" ]; do sleep 0.05; done
end=$(date +%s%N)
echo "echo of $keys keys through localcon.exe: $(( (end - start) / 1000000 )) ms"
