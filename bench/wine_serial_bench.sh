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
trap 'kill $socat_pid 2>/dev/null; rm -f "$prefix/dosdevices/com5" "$prefix/dosdevices/com6"; rm -rf "$work"' EXIT
"${run[@]}" --init
for _ in $(seq 100); do [ -e "$work/port" ] && [ -e "$work/peer" ] && break; sleep 0.05; done
ln -sfn "$(readlink -f "$work/port")" "$prefix/dosdevices/com5"
ln -sfn "$(readlink -f "$work/peer")" "$prefix/dosdevices/com6"
"${run[@]}" "$build/bin/wine_serial_bench.exe" COM5 COM6
