#!/usr/bin/env bash
# tcphost --web beside the telnet line, in one run: keystroke echo time
# (a socket caller on telnet; a WebSocket socket caller and a page in
# headless Chromium on the web line) and the greeting time of one page and
# of 16 at once. Needs Node.js, Chromium and the page's packages
# (programs/tcphost/web: npm ci).
#
#   bench/web_bench.sh TCPHOST [KEYS]      (200 keys unless given)
set -uo pipefail
host=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
keys=${2:-200}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/web_bench.XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT

start_host() {  # LOG ARGUMENTS...
  local log=$work/$1
  shift
  "$host" "$@" >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 500); do
    grep -q "listening on" "$log" && break
    sleep 0.01
  done
  sed -n 's/.*listening on.* port \([0-9]*\).*/\1/p' "$log" | head -1
}

web=$(start_host web.log --web 0)
telnet=$(start_host telnet.log 0)
[ -n "$web" ] && [ -n "$telnet" ] || { echo "web_bench: a host did not listen" >&2; cat "$work"/*.log >&2; exit 1; }
node "$here/web_bench.mjs" "$web" "$telnet" "$keys"
