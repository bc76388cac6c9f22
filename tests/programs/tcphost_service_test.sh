#!/usr/bin/env bash
# tcphost run as a service is run: with its standard output and error
# closed; with its log in a pipe whose reader leaves; its log renamed and
# SIGHUP sent (logrotate's way); stopped with SIGTERM while three callers
# are on (each hears the end, no node or door is left, the log ends with
# their ends and "stopped"); stopped with --keep-calls and started again
# (the new host leaves the held lines alone, counts them, logs their ends);
# an idle caller hung up; the keep-alive of a node's socket read back from
# the node; a refused caller's socket kept out of nodes started meanwhile;
# --per-address 1 serving a caller who left and calls again;
# systemd-socket-activate handing the listening socket over.
#
#   tcphost_service_test.sh WORKDIR TCPHOST
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"
work=$1
host=$2

need_tools socat ss python3 ps systemd-socket-activate
fresh_work "$work"
trap 'kill_started -9' EXIT
fail_files=("*.log" "*.log.1" "caller*.out" "*.err")

# start_host LOG ARGUMENTS...: the host with its log in LOG (--log), the
# port it took in $port.
host_pid=
start_host() {
  local log=$1
  shift
  "$host" 0 --log "$log" "$@" 2>"$log.err" &
  host_pid=$!
  started+=("$host_pid")
  wait_for "$log" "listening on port" || fail "the host did not listen"
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$log" | tail -1)
}
node_of_line() {  # LOG LINE: the node's process id, from the log's call line
  sed -n "s/.*line $2: call from .*(node \([0-9]*\)).*/\1/p" "$1" | tail -1
}
greeted() {  # N LINE
  wait_for "caller$1.out" "Welcome to Tarn BBS, line $2." || fail "caller $1 not greeted on line $2"
}

# Standard output and error closed: the listening socket must not land on
# 1 or 2 and get the log.
p=$(free_port) || fail "no free port"
"$host" "$p" 2>closed.err >&- 2>&- &
closed_pid=$!
started+=("$closed_pid")
wait_until 50 listening_on "$p" || fail "the host with 1 and 2 closed did not listen"
port=$p
call 1
greeted 1 1
key 1 Q
wait_for caller1.out "Goodbye." || fail "the host with 1 and 2 closed did not serve to the end"
kill -0 "$closed_pid" 2>/dev/null || fail "the host with 1 and 2 closed died"
kill -TERM "$closed_pid"
wait_gone "$closed_pid" 50 || fail "the host with 1 and 2 closed did not stop"
echo "closed standard output and error: served, and stopped with status $status"

# The log in a pipe whose reader leaves after the first line.
p=$(free_port) || fail "no free port"
("$host" "$p" | head -n 1 >head.out) &
started+=("$!")
wait_until 50 listening_on "$p" || fail "the host piped into head did not listen"
wait_for head.out "listening on port" || fail "head did not get the first line"
piped_pid=$(ss -Hltnp "sport = :$p" | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -1)
[ -n "$piped_pid" ] || fail "no process listens on the piped host's port"
started+=("$piped_pid")
port=$p
for n in 2 3; do
  call $n
  wait_for "caller$n.out" "Welcome to Tarn BBS, line" || fail "caller $n of the piped host not greeted"
  key $n Q
  wait_for "caller$n.out" "Goodbye." || fail "caller $n of the piped host not served to the end"
done
kill -0 "$piped_pid" 2>/dev/null || fail "the host died when its log's reader left"
kill -TERM "$piped_pid"
echo "log reader gone: the second caller served after head left"

# SIGHUP: the log renamed, then reopened under its name.
start_host rotate.log
call 4
greeted 4 1
mv rotate.log rotate.log.1
kill -HUP "$host_pid"
wait_for rotate.log "tcphost: log reopened" || fail "SIGHUP did not reopen the log"
key 4 Q
wait_for rotate.log "line 1: 127.0.0.1 ended" || fail "the call's end is not in the new log"
call 5
greeted 5 1
wait_for rotate.log "line 1: call from 127.0.0.1" || fail "the next call is not in the new log"
grep -q "line 1: call from" rotate.log.1 || fail "the renamed log lost its first call"
kill -0 "$host_pid" 2>/dev/null || fail "SIGHUP ended the host"
hang_up 5
kill -TERM "$host_pid"
wait_gone "$host_pid" 50 || fail "the rotated host did not stop"

# SIGTERM with three callers on, twice: the engine's callers, and a door's.
stop_case() {  # NAME FIRST_CALLER TCPHOST_ARGUMENTS...
  local name=$1 first=$2 n nodes=() doors=() pid
  shift 2
  start_host "$name.log" "$@"
  for n in $(seq "$first" $((first + 2))); do
    call $n
    wait_for "caller$n.out" "${ready_text}" || fail "$name: caller $n not served"
  done
  wait_count "$name.log" "call from" 3 || fail "$name: three calls not logged"
  for line in 1 2 3; do nodes+=("$(node_of_line "$name.log" $line)"); done
  for pid in "${nodes[@]}"; do doors+=($(ps -o pid= --ppid "$pid")); done
  kill -TERM "$host_pid"
  for n in $(seq "$first" $((first + 2))); do
    wait_for "caller$n.out" "The board is closing now; the call ends." || fail "$name: caller $n did not hear the end"
    wait_gone "${caller_pid[$n]}" 50 || fail "$name: caller $n still connected"
  done
  wait_gone "$host_pid" 120 || fail "$name: the host did not stop within 12 s"
  for pid in "${nodes[@]}" "${doors[@]}"; do
    kill -0 "$pid" 2>/dev/null && fail "$name: process $pid ($(ps -o args= -p "$pid")) outlived the stop"
  done
  [ "$(grep -c " ended (port " "$name.log")" = 3 ] || fail "$name: not every call's end logged"
  tail -1 "$name.log" | grep -q "tcphost: stopped (SIGTERM)" || fail "$name: the log does not end with stopped"
  [ "$(grep -n "tcphost: stopped" "$name.log" | cut -d: -f1)" -gt "$(grep -n " ended (port " "$name.log" | tail -1 | cut -d: -f1)" ] ||
    fail "$name: stopped came before a call's end"
  echo "$name: SIGTERM with 3 callers on: each heard the end, ${#nodes[@]} nodes and ${#doors[@]} doors gone"
}
ready_text="Welcome to Tarn BBS"
stop_case engine_stop 10
ready_text="door ready"
stop_case door_stop 20 --door sh -c 'echo door ready; exec cat'

# --keep-calls: the calls stay on, and a host started later knows them.
mkdir run
start_host keep1.log --run-dir run --keep-calls --lines 5 --per-address 3
call 30
greeted 30 1
call 31
greeted 31 2
kill -TERM "$host_pid"
wait_gone "$host_pid" 50 || fail "the --keep-calls host did not stop"
grep -q "tcphost: stopped (SIGTERM), 2 calls left on" keep1.log || fail "the stop does not say the calls stay on"
key 30 a
wait_for caller30.out $'\n97' || fail "a call left on is no longer served"
start_host keep2.log --run-dir run --lines 5 --per-address 3
wait_for keep2.log "line 1: held by a call left on by an earlier host (127.0.0.1:" || fail "line 1 not seen held"
wait_for keep2.log "line 2: held by a call left on by an earlier host" || fail "line 2 not seen held"
call 32
greeted 32 3
call 33
wait_for caller33.out "Too many calls from your address" ||
  fail "the held calls were not counted for --per-address"
key 30 Q
wait_for keep2.log "line 1: 127.0.0.1:" || fail "no line for the held call's end"
wait_for keep2.log "ended (a call left on by an earlier host)" || fail "the held call's end not logged"
call 34
greeted 34 1
echo "--keep-calls: 2 calls left on, the restarted host counted them, logged the end, gave the free line"
for n in 31 32 34; do hang_up $n; done
kill -TERM "$host_pid"
wait_gone "$host_pid" 120 || fail "the second --keep-calls host did not stop"

# An idle caller, with the limit forwarded to the nodes; the node's
# socket's keep-alive, read back from the node's own descriptor.
start_host idle.log --idle 2 --per-address 1 --lines 2
call 40
greeted 40 1
node=$(node_of_line idle.log 1)
python3 - "$node" >keepalive.out 2>&1 <<'EOF' || fail "keep-alive not as set: $(cat keepalive.out)"
import ctypes, os, socket, sys
node = int(sys.argv[1])
libc = ctypes.CDLL(None, use_errno=True)
pidfd = os.pidfd_open(node)
for name in os.listdir(f"/proc/{node}/fd"):
    if not os.readlink(f"/proc/{node}/fd/{name}").startswith("socket:"):
        continue
    fd = libc.syscall(438, pidfd, int(name), 0)  # pidfd_getfd
    if fd < 0:
        sys.exit(f"pidfd_getfd: {os.strerror(ctypes.get_errno())}")
    s = socket.socket(fileno=fd)
    if s.type != socket.SOCK_STREAM or s.family != socket.AF_INET:
        continue
    got = (s.getsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE),
           s.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPIDLE),
           s.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPINTVL),
           s.getsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPCNT))
    print(got)
    sys.exit(0 if got == (1, 60, 10, 6) else 1)
sys.exit("no TCP socket in the node")
EOF
echo "keep-alive on the node's socket: $(cat keepalive.out)"
# --per-address 1: a second caller from the address is refused, and its
# socket, which the host holds for a few seconds after the refusal (this
# caller does not hang up), reaches no node started meanwhile: here a
# caller's from another address.
(sleep 8) | socat -t 30 - "TCP:127.0.0.1:$port" >caller41.out 2>&1 &
started+=("$!")
wait_for caller41.out "Too many calls from your address" || fail "--per-address 1 let a second call in"
call 43 ",bind=127.0.0.2"
greeted 43 2
node=$(node_of_line idle.log 2)
socket_inodes() { ls -l "/proc/$1/fd" | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p' | sort; }
host_inodes=$(socket_inodes "$host_pid")
[ "$(echo "$host_inodes" | grep -c .)" -ge 2 ] || fail "the host did not hold the refused caller's socket"
shared=$(comm -12 <(echo "$host_inodes") <(socket_inodes "$node"))
[ -z "$shared" ] || fail "the node holds the host's sockets (a refused caller's, or a listener): $shared"
t0=$(now_ms)
key 40 a
wait_for caller40.out "No key for too long; the call ends." || fail "the idle caller had no notice"
t1=$(now_ms)
[ $((t1 - t0)) -ge 1500 ] || fail "the idle caller was hung up after $((t1 - t0)) ms, before 2 s"
wait_for idle.log "hung up: idle for 2 s" || fail "the idle hang-up not logged"
wait_for idle.log "line 1: 127.0.0.1 ended" || fail "the idle call's end not logged"
# The same address calls again: served, on line 1 again.
call 42
greeted 42 1
echo "--idle 2: notice and hang-up after $((t1 - t0)) ms; --per-address 1 refused the second caller, kept its socket from the next node, served the caller who called again"
hang_up 42
hang_up 43
kill -TERM "$host_pid"
wait_gone "$host_pid" 120 || fail "the idle host did not stop"

# --user nobody: root gives itself up once the port is bound, and the
# nodes and doors run as nobody. The log file is nobody's (as logrotate's
# "create" would make it), since each node opens it to write.
node_program=$(dirname "$host")/tcpnode
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1 && runuser -u nobody -- test -x "$node_program"; then
  : >user.log
  chown nobody user.log
  start_host user.log --user nobody --door sh -c 'echo door ready; exec cat'
  call 60
  wait_for caller60.out "door ready" || fail "--user nobody: the caller's door did not start"
  node=$(node_of_line user.log 1)
  door=$(ps -o pid= --ppid "$node" | tr -d ' ' | head -1)
  [ -n "$door" ] || fail "--user nobody: no door under the node"
  for pid in "$host_pid" "$node" "$door"; do
    [ "$(ps -o user= -p "$pid" | tr -d ' ')" = nobody ] || fail "--user nobody: $(ps -o user=,args= -p "$pid") is not nobody's"
  done
  hang_up 60
  wait_for user.log "line 1: door " || fail "--user nobody: the node could not log"
  kill -TERM "$host_pid"
  wait_gone "$host_pid" 120 || fail "the --user host did not stop"
  echo "--user nobody: host, node and door run as nobody"
else
  echo "--user nobody: not tried (not root, no user nobody, or the build folder closed to nobody)"
fi

# systemd-socket-activate hands the listening socket over: no port is
# bound by the host itself.
p=$(free_port) || fail "no free port"
systemd-socket-activate -l "127.0.0.1:$p" "$host" --log "$PWD/activated.log" 2>activate.err &
activated=$!
started+=("$activated")
wait_until 50 listening_on "$p" || fail "systemd-socket-activate did not listen"
port=$p
for n in 50 51 52; do
  call $n
  wait_for "caller$n.out" "Welcome to Tarn BBS, line" || fail "caller $n of the activated host not greeted"
  key $n Q
  wait_for "caller$n.out" "Goodbye." || fail "caller $n of the activated host not served to the end"
  if grep -aEq '[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:|call from' "caller$n.out"; then
    fail "caller $n got log text on the line"
  fi
done
grep -q "listening on port $p" activated.log || fail "the activated host does not log the socket it was given"
grep -q "cannot listen" activated.log activate.err && fail "the activated host tried to bind for itself"
kill -TERM "$activated"
echo "systemd-socket-activate: three callers served on the socket handed over"

echo "tcphost as a service: closed outputs, a gone log reader, SIGHUP, SIGTERM with callers and doors, --keep-calls, --idle, keep-alive, --per-address and socket activation all as they should be"
