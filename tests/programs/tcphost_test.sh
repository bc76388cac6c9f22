#!/usr/bin/env bash
# The tcphost example with real clients (socat): three callers at once, each
# greeted on its own line and shown each key as its bytes; Q ending one while
# the others are served; a caller that resets its connection; the port free
# again after the host ends, while its nodes still serve their callers; no
# handle (descriptor) left in the host per call, over 200 calls.
#
#   tcphost_test.sh WORKDIR TCPHOST                          natively
#   tcphost_test.sh WORKDIR TCPHOST HANDLE_COUNTER WINE_RUN...  under Wine
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"
work=$1
host=$2
counter=${3:-}
runner=("${@:4}")

need_tools socat
fresh_work "$work"
# Callers first: their resets end the nodes, then the host.
trap 'kill_started -9' EXIT

fail_files=("host*.log" "caller*.out")

# host_pid is what the test started; host_process the host program itself,
# which under Wine is the runner's child.
host_pid=
host_process=
start_host() {  # LOG [PORT]
  # 200 calls from one address within seconds: more node starts than one
  # machine, or all callers together, are let make by default.
  "${runner[@]}" "$host" "${2:-0}" --rate 1000 --rate-per-address 1000 >"$1" 2>&1 &
  host_pid=$!
  started+=("$host_pid")
  wait_for "$1" "listening on port" || fail "the host did not listen"
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$1")
  host_process=$host_pid
  if [ -n "$counter" ]; then
    host_process=$(cat "/proc/$host_pid/task/$host_pid/children" 2>/dev/null)
    host_process=${host_process%% *}
    [ -n "$host_process" ] || fail "no host process under the runner"
  fi
}

# The host's handles (File, Process and Thread objects) under Wine, whose
# C runtime ends the line with CR LF; its descriptors natively.
host_handles() {
  local n
  if [ -n "$counter" ]; then
    n=$("${runner[@]}" "$counter" "$(basename "$host")" | tr -d '\r')
  else
    n=$(ls "/proc/$host_process/fd" | wc -l)
  fi
  [[ $n =~ ^[0-9]+$ ]] || return 1
  echo "$n"
}

# The node processes running under Wine: tcpnode.exe in the runner's prefix
# (only one host test runs there at once).
nodes_running() {
  local n=0 f
  for f in $(grep -l 'tcpnode\.exe' /proc/[0-9]*/cmdline 2>/dev/null); do
    grep -qz "^WINEPREFIX=${runner[1]}\$" "${f%/cmdline}/environ" 2>/dev/null && n=$((n + 1))
  done
  echo "$n"
}
nodes_left() { [ "$(nodes_running)" = "$1" ]; }

expect() {  # N TEXT WHAT
  wait_for "caller$1.out" "$2" || fail "caller $1: $3"
}

start_host host.log

# Three callers at once, each on its own line.
for n in 1 2 3; do
  call $n
  expect $n "Welcome to Tarn BBS, line $n." "not greeted on line $n"
  wait_for host.log "line $n: call from 127.0.0.1" || fail "no log line for the call on line $n"
done
key 1 a
key 2 b
key 3 c
expect 1 $'\n97\n' "a not shown as 97"
expect 2 $'\n98\n' "b not shown as 98"
expect 3 $'\n99\n' "c not shown as 99"

# Q ends caller 2; the others are still served.
key 2 Q
expect 2 "Goodbye." "Q did not end the call"
wait_gone "${caller_pid[2]}" || fail "caller 2's connection stayed open after Q"
wait_for host.log "line 2: 127.0.0.1 ended" || fail "the host did not notice line 2 end"
key 1 x
key 3 y
expect 1 $'\n120\n' "caller 1 no longer served after caller 2 left"
expect 3 $'\n121\n' "caller 3 no longer served after caller 2 left"

# The next caller takes the free line 2, then resets its connection.
call 4 ",linger=0"
expect 4 "Welcome to Tarn BBS, line 2." "the next caller did not get the free line 2"
kill -9 "${caller_pid[4]}"
wait_count host.log "line 2: 127.0.0.1 ended" 2 || fail "the reset call's node did not end"
kill -0 "$host_pid" 2>/dev/null || fail "the host died with the reset"
call 5
expect 5 "Welcome to Tarn BBS, line 2." "no caller served after the reset"

# Calls that each end with Q, eight at a time (the listen backlog takes
# far more). A handle the host kept per call, a socket or a node's process,
# would show 200 times over; the first calls make what the host keeps for
# good. An end is logged as "line N: ADDRESS ended (port P) after ...".
calls() {  # N
  for _ in $(seq "$1"); do
    printf Q | socat -t 10 STDIO "TCP:127.0.0.1:$port" 2>&1 | grep -q "Goodbye." || echo "a call got no goodbye"
  done
}
ended=$(grep -c " ended (port " host.log)
calls 10 >missed.out
wait_count host.log " ended (port " $((ended + 10)) || fail "the first calls' nodes did not end"
before=$(host_handles) || fail "cannot count the host's handles"
loops=()
for _ in $(seq 8); do
  calls 25 >>missed.out &
  loops+=("$!")
done
wait "${loops[@]}"
[ -s missed.out ] && fail "$(sort missed.out | uniq -c)"
wait_count host.log " ended (port " $((ended + 210)) || fail "not every one of 200 calls' nodes ended"
after=$(host_handles) || fail "cannot count the host's handles"
# Under Wine the host keeps spare nodes waiting, 2 to 16 as callers come
# (a process and a pipe each), beside what it keeps for good.
slack=5
[ -n "$counter" ] && slack=$((5 + 2 * 16))
[ "$after" -le $((before + slack)) ] || fail "the host holds $after handles after 200 calls, $before before"

# The host ends; its nodes go on serving, and the port is free again. Under
# Wine, SIGTERM ends a program as TerminateProcess does, before its own stop.
kill -TERM "$host_process"
wait_gone "$host_pid" || fail "the host did not end on SIGTERM"
if [ -z "$counter" ]; then
  wait_for host.log "tcphost: stopped" || fail "the host did not stop cleanly"
fi
key 1 z
expect 1 $'\n122\n' "caller 1's node stopped with the host"
# Under Wine only the nodes of the three callers still on are left: the
# spares that waited for callers end with the host, however it ends.
if [ -n "$counter" ]; then
  wait_until 50 nodes_left 3 || fail "$(nodes_running) nodes left after the host ended, not the 3 callers'"
fi
start_host host2.log "$port"
grep -q "listening on port $port" host2.log || fail "the port was not free again after the host ended"
call 6
expect 6 "Welcome to Tarn BBS, line 1." "the restarted host did not serve"

echo "tcphost: three callers, Q, a reset, 200 calls ($before handles before, $after after) and a restart on port $port all served"
