#!/bin/bash
# Runs wine_serial_bench.exe on COM5 and COM6 of the Windows build's Wine
# prefix, linked to the two ends of a socat pseudo-terminal pair.
#
#   bench/wine_serial_bench.sh [BUILD]      BUILD defaults to build/windows
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}
prefix=$build/wineprefix
run=("$root/cmake/wine-run.sh" "$prefix")
command -v socat >/dev/null || { echo "socat is not installed (scripts/setup.sh installs it)"; exit 1; }
work=$(mktemp -d)
socat pty,rawer,link="$work/port" pty,rawer,link="$work/peer" &
socat_pid=$!
holders=()
trap 'kill "${holders[@]}" $socat_pid 2>/dev/null; rm -f "$prefix/dosdevices/com5" "$prefix/dosdevices/com6"; rm -rf "$work"' EXIT
"${run[@]}" --init
for _ in $(seq 100); do [ -e "$work/port" ] && [ -e "$work/peer" ] && break; sleep 0.05; done
# Each end the controlling terminal of a session of its own, so that Wine's
# server, which opens them, does not take one and a SIGHUP with it when
# socat ends.
for end in port peer; do
  setsid bash -c 'exec 3<>"$1"; exec sleep 600' _ "$(readlink -f "$work/$end")" </dev/null >/dev/null 2>&1 &
  holders+=($!)
done
sleep 0.5
ln -sfn "$(readlink -f "$work/port")" "$prefix/dosdevices/com5"
ln -sfn "$(readlink -f "$work/peer")" "$prefix/dosdevices/com6"
"${run[@]}" "$build/bin/wine_serial_bench.exe" COM5 COM6
