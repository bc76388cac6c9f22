#!/usr/bin/env bash
# ZMODEM through a door, in one run: a download (sz as the door, rz as the
# caller) and an upload (rz as the door, sz as the caller), each through
# `tcphost --raw --door` with the door on its pseudo-terminal (the default)
# and on `--pipes`, and through a `socat TCP-LISTEN EXEC:` relay on
# loopback, with the door on a socket pair (socat's default) and on a
# pseudo-terminal (`pty,setsid,ctty`). For each: the rate, and the relay's
# own processor time per MB (the relay's and the door's time taken
# together, less the door's).
#
#   bench/door_bench.sh TCPHOST [MEGABYTES]      (10 MB unless given)
#
# The node's relay sends the door's output in pieces of up to 65,535 bytes
# (what a pipe holds, less one), and the TCP line pauses 1 ms after every
# send: the download cannot pass one piece a pause, 65.5 MB/s with a pause
# of exactly 1 ms, 59.6 MB/s with the 1.1 ms a pause lasts on the
# development machine.
set -uo pipefail
host=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
megabytes=${2:-10}

for tool in socat sz rz /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "door_bench: $tool is missing (lrzsz, socat, time)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/door_bench.XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
head -c $((megabytes * 1048576)) /dev/urandom >file.bin
timed=(/usr/bin/time -f "%U %S" -o)
# The door's own time, as its relay starts it (socat's addresses take no
# commas, so the format is kept out of them).
printf '#!/bin/sh\nexec /usr/bin/time -f "%%U %%S" -o "%s/door.times" "$@"\n' "$work" >timed_door
chmod +x timed_door

wait_for() {  # FILE TEXT
  for _ in $(seq 2000); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.01
  done
  echo "door_bench: no [$2] in $1" >&2
  return 1
}
now() { date +%s.%N; }
cpu_of() { awk '{print $1 + $2}' "$1"; }                                # a time -o file
children_cpu() { awk '{print ($16 + $17) / '"$(getconf CLK_TCK)"'}' "/proc/$1/stat"; }  # reaped children
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

report() {  # WHAT SECONDS RELAY_CPU
  awk -v what="$1" -v s="$2" -v cpu="$3" -v mb="$megabytes" \
    'BEGIN { printf "%-28s %6.2f MB/s  %5.3f s  relay %6.1f ms CPU per MB\n", what, mb / s, s, 1000 * cpu / mb }'
}

# direction (down|up), pty|pipes, door command, caller command
through_tcphost() {
  local direction=$1 mode=$2 door=$3 caller=$4
  local flags=()
  [ "$mode" = pipes ] && flags=(--pipes)
  rm -rf host caller.dir && mkdir host caller.dir
  [ "$direction" = down ] && cp file.bin host/ || cp file.bin caller.dir/
  (cd host && exec "$host" --raw 0 "${flags[@]}" --door "$work/timed_door" $door) >host.log 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_for host.log "listening on port" || return 1
  local port before start end
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' host.log)
  before=$(children_cpu "$pid")
  start=$(now)
  (cd caller.dir && socat TCP:127.0.0.1:"$port" EXEC:"$caller" 2>/dev/null)
  end=$(now)
  wait_for host.log "127.0.0.1 ended" || return 1
  local total
  total=$(awk -v a="$(children_cpu "$pid")" -v b="$before" 'BEGIN { print a - b }')
  kill "$pid"
  wait "$pid" 2>/dev/null
  cmp -s file.bin host/file.bin && cmp -s file.bin caller.dir/file.bin || { echo "door_bench: $direction: file differs"; return 1; }
  report "$direction tcphost, $mode" "$(awk -v a="$end" -v b="$start" 'BEGIN { print a - b }')" \
    "$(awk -v t="$total" -v d="$(cpu_of door.times)" 'BEGIN { print t - d }')"
}

through_socat() {
  local direction=$1 mode=$2 door=$3 caller=$4
  local options=""
  [ "$mode" = pty ] && options=",pty,setsid,ctty"
  rm -rf host caller.dir && mkdir host caller.dir
  [ "$direction" = down ] && cp file.bin host/ || cp file.bin caller.dir/
  local port start end
  port=$(free_port)
  (cd host && exec "${timed[@]}" ../relay.times socat TCP-LISTEN:"$port",reuseaddr \
    EXEC:"$work/timed_door $door$options") 2>/dev/null &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 500); do
    [ -n "$(ss -Hltn "sport = :$port" 2>/dev/null)" ] && break
    sleep 0.01
  done
  start=$(now)
  (cd caller.dir && socat TCP:127.0.0.1:"$port" EXEC:"$caller" 2>/dev/null)
  end=$(now)
  wait "$pid"
  cmp -s file.bin host/file.bin && cmp -s file.bin caller.dir/file.bin || { echo "door_bench: $direction: file differs"; return 1; }
  report "$direction socat, $mode" "$(awk -v a="$end" -v b="$start" 'BEGIN { print a - b }')" \
    "$(awk -v t="$(cpu_of relay.times)" -v d="$(cpu_of door.times)" 'BEGIN { print t - d }')"
}

echo "ZMODEM through a door, $megabytes MB of random bytes, on loopback"
for mode in pty pipes; do
  through_tcphost down $mode "sz -q -b file.bin" "rz -q -b"
  through_socat down $mode "sz -q -b file.bin" "rz -q -b"
done
for mode in pty pipes; do
  through_tcphost up $mode "rz -q -b" "sz -q -b file.bin"
  through_socat up $mode "rz -q -b" "sz -q -b file.bin"
done
echo "download bound: 65535 bytes a pause: 65.5 MB/s at 1.0 ms, 59.6 MB/s at 1.1 ms"
