#!/usr/bin/env bash
# How long a TCP caller waits for tcphost's greeting, natively and under
# Wine in one run, on loopback, telnet callers that send nothing:
# - 1 caller at a time (20 calls, one after another, each hung up once
#   greeted): the median and the slowest of the time from connect to the
#   first byte (the node's telnet offer) and to the engine's "Welcome" line;
# - 64 callers at once (3 rounds): the first, the median and the last
#   greeted, how many were not greeted within 10 s, and how many were told
#   the lines are busy.
# Between rounds every caller hangs up and the host's nodes are let end.
#
#   bench/greeting_bench.sh [NATIVE_BUILD] [WINDOWS_BUILD]
#   (defaults build/native and build/windows; a build that is missing is
#   left out, and said so)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
absolute() { if [ -d "$1" ]; then (cd "$1" && pwd); else echo "$1"; fi; }
native=$(absolute "${1:-$root/build/native}")
windows=$(absolute "${2:-$root/build/windows}")
command -v python3 >/dev/null || { echo "greeting_bench: python3 is missing"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/greeting_bench.XXXXXX")
host_pid=
trap '[ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

cat >"$work/callers.py" <<'EOF'
import socket, statistics, sys, threading, time

port = int(sys.argv[1])
deadline = 10.0

def call(results, index, hold):
    """Connects, then reads until the greeting: (first byte, Welcome) in ms."""
    s = socket.socket()
    s.settimeout(20)
    start = time.monotonic()
    first = welcome = None
    seen = b""
    try:
        s.connect(("127.0.0.1", port))
        while welcome is None:
            got = s.recv(4096)
            if not got:
                break
            if first is None:
                first = (time.monotonic() - start) * 1000
            seen += got
            if b"Welcome" in seen:
                welcome = (time.monotonic() - start) * 1000
            elif b"busy" in seen:
                break
    except OSError:
        pass
    results[index] = (first, welcome, b"busy" in seen)
    hold.append(s)

def hang_up(held):
    for s in held:
        s.close()

def ms(v):
    return "%.0f" % v

one_first, one_welcome = [], []
for _ in range(20):
    results, held = [None], []
    call(results, 0, held)
    hang_up(held)
    first, welcome, _ = results[0]
    if welcome is None:
        print("  a single caller was not greeted")
        sys.exit(1)
    one_first.append(first)
    one_welcome.append(welcome)
    time.sleep(0.1)
print("  1 caller:   first byte median %s ms (slowest %s), Welcome median %s ms (slowest %s)" %
      (ms(statistics.median(one_first)), ms(max(one_first)),
       ms(statistics.median(one_welcome)), ms(max(one_welcome))))

for round in range(3):
    time.sleep(2)
    n = 64
    results, held = [None] * n, []
    threads = [threading.Thread(target=call, args=(results, i, held)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    hang_up(held)
    greeted = sorted(w for _, w, _ in results if w is not None and w <= deadline * 1000)
    busy = sum(1 for _, _, b in results if b)
    silent = n - len(greeted) - busy
    if greeted:
        print("  64 at once: first %s ms, median %s ms, last %s ms; %d not greeted within %.0f s, %d told "
              "the lines are busy" % (ms(greeted[0]), ms(statistics.median(greeted)), ms(greeted[-1]), silent,
                                      deadline, busy))
    else:
        print("  64 at once: none greeted within %.0f s" % deadline)
EOF

run_host() {  # NAME COMMAND...
  local name=$1
  shift
  # The start rates are raised so that a burst from one address is all served.
  "$@" 0 --lines 70 --rate 10000 --rate-per-address 10000 >"$work/host.log" 2>&1 &
  host_pid=$!
  for _ in $(seq 600); do grep -q "listening on port" "$work/host.log" && break; sleep 0.05; done
  local port
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/host.log" | tr -d '\r')
  if [ -z "$port" ]; then
    echo "$name: the host did not listen"; cat "$work/host.log"
    kill "$host_pid" 2>/dev/null; host_pid=
    return
  fi
  echo "$name"
  python3 "$work/callers.py" "$port"
  kill "$host_pid" 2>/dev/null
  wait "$host_pid" 2>/dev/null
  host_pid=
}

if [ -x "$native/bin/tcphost" ]; then
  run_host "natively ($native/bin/tcphost)" "$native/bin/tcphost"
else
  echo "natively: left out, no $native/bin/tcphost"
fi
if [ -f "$windows/bin/tcphost.exe" ] && command -v wine >/dev/null; then
  "$root/cmake/wine-run.sh" "$windows/wineprefix" --init
  run_host "under Wine ($windows/bin/tcphost.exe)" "$root/cmake/wine-run.sh" "$windows/wineprefix" \
    "$windows/bin/tcphost.exe"
  # A node whose caller has gone may still be ending.
  sleep 1
else
  echo "under Wine: left out, no $windows/bin/tcphost.exe or no wine"
fi
