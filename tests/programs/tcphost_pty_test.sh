#!/usr/bin/env bash
# tcphost's doors on their pseudo-terminal, with socket callers: the door's
# terminal (a /dev/pts, 80x24 and TERM=ansi for a caller that says
# nothing), no socket of the caller's, its made environment (a host variable stays out unless passed
# with --door-env, the call's variables come in), the line discipline
# (Enter's CR read as NL, NL out as CR NL, Ctrl+C a signal), and nothing of
# a door's session left within 3 s after a hang-up or after kill -9 of its
# node, with a fresh door for the next caller, even when the door ignores
# HUP and TERM (on its terminal and on pipes); what a running door's
# process leaves is the host's to reap, not to end.
#
#   tcphost_pty_test.sh WORKDIR TCPHOST
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"
work=$1
host=$2

need_tools socat ps

fresh_work "$work"
trap 'kill_started -9' EXIT

host_pid=
start_host() {  # LOG TCPHOST_ARGUMENTS...
  local log=$1
  shift
  HOST_SECRET=hidden HOST_PASSED=given "$host" "$@" >"$log" 2>&1 &
  host_pid=$!
  started+=("$host_pid")
  wait_for "$log" "listening on port" || fail "the host did not listen"
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$log")
}
node_of_host() { ps -o pid= --ppid "$host_pid" | tr -d ' ' | head -1; }
# Asked anew at each look (a "$(node_of_host)" argument is asked once).
no_node() { [ -z "$(node_of_host)" ]; }
door_of() { local n; n=$(node_of_host); [ -n "$n" ] && ps -o pid= --ppid "$n" | tr -d ' ' | head -1; }
# No process of session SID is left.
session_gone() { [ -z "$(ps -eo sid=,pid= | awk -v s="$1" '$1 == s')" ]; }

# --- The door's terminal and environment.
start_host host1.log --raw 0 --door-env HOST_PASSED --door sh -c \
  'tty; stty size; echo "term=$TERM cols=$COLUMNS lines=$LINES"; echo "sockets=$(ls -l /proc/$$/fd | grep -c socket:)"; env | sort; echo done'
call 1
wait_for caller1.out "done" || fail "the door did not run"
tr -d '\r' <caller1.out >door1.txt
grep -qx '/dev/pts/[0-9]*' door1.txt || fail "the door's terminal is no pseudo-terminal"
grep -qx '24 80' door1.txt || fail "the door's terminal is not 80x24"
grep -qx 'term=ansi cols=80 lines=24' door1.txt || fail "TERM, COLUMNS, LINES are not ansi, 80, 24"
grep -q '^HOST_SECRET=' door1.txt && fail "a host variable reached the door"
# The caller's connection is the node's alone: a door holding it would keep
# the call up after the node hung up.
grep -qx 'sockets=0' door1.txt || fail "the door holds a socket: $(grep sockets= door1.txt)"
grep -qx 'HOST_PASSED=given' door1.txt || fail "the variable passed with --door-env did not reach the door"
for v in DOOR_LINE=1 DOOR_PROTOCOL=raw DOOR_CALLER_ADDRESS=127.0.0.1 'DOOR_CALLER_PORT=[0-9]*'; do
  grep -qx "$v" door1.txt || fail "the door's environment lacks $v"
done
grep -q $'done\r$' caller1.out || fail "the door's line feeds did not reach the caller as CR LF"
echo "pty door: $(grep pts door1.txt), 24 80, TERM=ansi, host variables kept out, the call's in"

# --- The line discipline: Enter (CR) ends a line, Ctrl+C interrupts.
start_host host2.log --raw 0 --door sh -c 'read -r a; echo "got [$a]"; trap "echo interrupted" INT; sleep 30 & wait; echo after'
call 2
sleep 0.3
send 2 'hello\r'
wait_for caller2.out "got [hello]" || fail "Enter's CR did not end the door's line"
sleep 0.3
t0=$(now_ms)
send 2 '\003'
wait_for caller2.out "interrupted" || fail "Ctrl+C did not interrupt the door"
echo "line discipline: CR ends a line, Ctrl+C interrupted after $(($(now_ms) - t0)) ms"
hang_up 2

# --- Nothing of the door's session outlives a hang-up, nor kill -9 of its node.
start_host host3.log --raw 0 --door sh -c 'sleep 300 & sleep 300 & echo ready; wait'
for round in hangup kill; do
  call "3$round"
  wait_for "caller3$round.out" "ready" || fail "the door did not start ($round)"
  door=$(door_of)
  [ -n "$door" ] || fail "no door under the node ($round)"
  sid=$(ps -o sid= -p "$door" | tr -d ' ')
  [ "$(ps -eo sid= | awk -v s="$sid" '$1 == s' | wc -l)" -ge 3 ] || fail "the door's session lacks its children"
  t0=$(now_ms)
  if [ "$round" = hangup ]; then hang_up "3$round"; else kill -9 "$(node_of_host)"; fi
  wait_until 30 session_gone "$sid" || fail "the door's session outlived the $round by 3 s: $(ps -eo sid=,pid=,args= | awk -v s="$sid" '$1 == s')"
  echo "$round: the door's session gone after $(($(now_ms) - t0)) ms"
  hang_up "3$round"
  wait_until 50 no_node || fail "the node did not end ($round): the host's children: $(ps -o pid=,stat=,args= --ppid "$host_pid")"
done
call 4
wait_for caller4.out "ready" || fail "the next caller got no fresh door"
echo "the next caller on the line gets a fresh door"
hang_up 4

# --- What a running door's process leaves comes to the host, which leaves
# it alone while its call lasts (kill -9 of another call's node makes the
# host look for orphans) and reaps it once it has ended.
start_host host6.log --raw 0 --door sh -c '(sleep 3 &); echo ready; sleep 30'
call 6a
wait_for caller6a.out "ready" || fail "the door did not start (orphan)"
orphan=$(ps -eo pid=,ppid=,args= | awk -v h="$host_pid" '$2 == h && $3 == "sleep" && $4 == "3" {print $1}')
[ -n "$orphan" ] || fail "the door's orphan did not come to the host: $(ps -o pid=,args= --ppid "$host_pid")"
call 6b
wait_for host6.log "call from" 2 || fail "the second call got no node (orphan)"
wait_for caller6b.out "ready" || fail "the second door did not start (orphan)"
kill -9 "$(sed -n 's/.*call from .*(node \([0-9]*\)).*/\1/p' host6.log | sed -n 2p)"
wait_for host6.log "killed by signal 9" || fail "the second call's node did not end (orphan)"
sleep 0.5
[ "$(ps -o stat= -p "$orphan" | cut -c1)" = S ] || fail "the host ended a running call's process after another node's kill"
wait_until 50 eval '! ps -o pid= -p "$orphan" >/dev/null' ||
  fail "the ended orphan was not reaped: $(ps -o pid=,stat=,args= -p "$orphan")"
echo "a running call's orphan: left alone through another node's kill, reaped once ended"
hang_up 6a
hang_up 6b
kill "$host_pid"
wait_gone "$host_pid" 50 || fail "the host did not stop (orphan)"

# --- A door that ignores HUP and TERM does not outlive kill -9 of its node:
# the host takes it in (a child subreaper) and ends it, KILL after the 2 s
# grace; on its terminal and on pipes (a process group of its own).
group_gone() { [ -z "$(ps -eo pgid= | awk -v g="$1" '$1 == g')" ]; }
for mode in pty pipes; do
  flags=()
  [ "$mode" = pipes ] && flags=(--pipes)
  start_host "host5$mode.log" --raw 0 "${flags[@]}" --door sh -c 'trap "" HUP TERM; sleep 300 & echo ready; wait'
  call "5$mode"
  wait_for "caller5$mode.out" "ready" || fail "the door did not start ($mode)"
  door=$(door_of)
  [ -n "$door" ] || fail "no door under the node ($mode)"
  t0=$(now_ms)
  kill -9 "$(node_of_host)"
  wait_until 30 group_gone "$door" ||
    fail "a door ignoring HUP and TERM outlived kill -9 of its node by 3 s ($mode): $(ps -eo pgid=,pid=,args= | awk -v g="$door" '$1 == g')"
  echo "kill -9 ($mode): a door ignoring HUP and TERM gone after $(($(now_ms) - t0)) ms"
  hang_up "5$mode"
  kill "$host_pid"
  wait_gone "$host_pid" 50 || fail "the host did not stop ($mode)"
done
