#!/usr/bin/env bash
# tcpnode started as the per-connection service managers start it, each
# serving three callers with not a byte of log on any caller's line:
# systemd-socket-activate --inetd -a (the caller on 0 and 1, the log on the
# manager's standard error), and Debian's openbsd-inetd in the foreground
# with a configuration of the test's own (the caller on 0, 1 and 2; the log
# in --log FILE, or nowhere). The engine greets with the configuration's
# name; --login 2 and --idle 2 hang up silent callers after about 2 s with
# their notices; SIGTERM ends the call with the stop notice.
#
#   tcpnode_service_test.sh WORKDIR TCPNODE CONFIG_FILE
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"
work=$1
node=$2
config=$3

need_tools socat systemd-socket-activate inetd ss
fresh_work "$work"
trap 'kill_started' EXIT

fail_files=("*.err" "*.log" "caller*.out")
show_file() { tr -d '\r' <"$1" | tail -20; }

# call_through N PORT KEYS: a caller that sends KEYS, then waits for the
# end (common.sh's call is one that stays to be typed into).
call_through() {
  printf '%s' "$3" | timeout 10 socat -t 5 - "TCP:127.0.0.1:$2" >"caller$1.out" 2>&1
}

# A time stamp or a log line's words on a caller's line would be a log
# byte that reached the caller.
clean_line() {  # N
  grep -q "Goodbye." "caller$1.out" || fail "caller $1 was not served to the end"
  if grep -aEq '[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:|call from|ended after' "caller$1.out"; then
    fail "caller $1 got log text on the line"
  fi
}

manager_up() {  # PORT
  for _ in $(seq 100); do
    ss -Hltn "sport = :$1" | grep -q . && return 0
    sleep 0.05
  done
  return 1
}

# systemd-socket-activate --inetd: the caller is 0 and 1; standard error is
# the manager's, so the log goes there.
port=$(free_port) || fail "no free port"
systemd-socket-activate --inetd -a -l "127.0.0.1:$port" "$node" --inetd --config "$config" 2>activate.err &
started+=("$!")
manager_up "$port" || fail "systemd-socket-activate did not listen"
for n in 1 2 3; do
  call_through "$n" "$port" Q
  clean_line "$n"
  grep -q "Welcome to Harbour Lights, line 1." "caller$n.out" || fail "caller $n not greeted with the configuration's name"
done
wait_count activate.err "ended after" 3 || fail "the node's log did not reach the manager's standard error"
grep -q "line 1: call from 127.0.0.1:" activate.err || fail "no call line in the log"

# openbsd-inetd: 0, 1 and 2 are all the caller's socket. With --log the
# log is in the file; without, nowhere.
port=$(free_port) || fail "no free port"
port2=$(free_port) || fail "no free port"
cat >inetd.conf <<EOF
127.0.0.1:$port stream tcp nowait root $node tcpnode --inetd --log $PWD/node.log
127.0.0.1:$port2 stream tcp nowait root $node tcpnode --inetd --line 7
EOF
inetd -d "$PWD/inetd.conf" >inetd.err 2>&1 &
started+=("$!")
manager_up "$port" && manager_up "$port2" || fail "inetd did not listen"
for n in 4 5 6; do
  call_through "$n" "$port" Q
  clean_line "$n"
done
wait_count node.log "ended after" 3 || fail "the node's log is not in --log FILE"
for n in 7 8 9; do
  call_through "$n" "$port2" Q
  clean_line "$n"
  grep -q "line 7." "caller$n.out" || fail "caller $n not on --line 7"
done

# Silent callers, and a stop.
port=$(free_port) || fail "no free port"
systemd-socket-activate --inetd -a -l "127.0.0.1:$port" "$node" --inetd --login 2 --idle 2 2>limits.err &
activate=$!
started+=("$activate")
manager_up "$port" || fail "systemd-socket-activate did not listen"
# silent N KEYS NOTICE: a caller that sends KEYS, then stays silent and
# connected; the notice must come after about 2 s.
silent() {
  local t0 t1
  t0=$(now_ms)
  (printf '%s' "$2"; sleep 8) | timeout 10 socat -t 1 - "TCP:127.0.0.1:$port" >"caller$1.out" 2>&1 &
  started+=("$!")
  wait_for "caller$1.out" "$3" || fail "caller $1 had no notice: $3"
  t1=$(now_ms)
  [ $((t1 - t0)) -ge 1500 ] && [ $((t1 - t0)) -le 4500 ] || fail "caller $1 was hung up after $((t1 - t0)) ms, not 2 s"
}
silent 10 "" "Nothing came from you in time; the call ends."
silent 11 a "No key for too long; the call ends."
grep -q "^97" <(tr -d '\r' <caller11.out) || fail "the idle caller's key was not served first"
grep -q "hung up: nothing sent within 2 s" limits.err || fail "the login hang-up is not logged"
grep -q "hung up: idle for 2 s" limits.err || fail "the idle hang-up is not logged"

mkfifo keys
socat -t 1 - "TCP:127.0.0.1:$port" <keys >caller12.out 2>&1 &
caller=$!
started+=("$caller")
exec {keys_fd}>keys
printf a >&"$keys_fd"
wait_for caller12.out "97" || fail "the caller to be stopped was not served"
node_pid=$(ps -o pid= --ppid "$activate" | tr -d ' ')
[ -n "$node_pid" ] || fail "no node to stop"
kill -TERM "$node_pid"
wait_for caller12.out "The board is closing now; the call ends." || fail "the stopped node's caller had no notice"
wait_gone "$caller" 50 || fail "the stopped node's caller stayed connected"
wait_for limits.err "hung up: the node was stopped (SIGTERM)" || fail "the stop is not logged"
exec {keys_fd}>&-

echo "tcpnode: three callers each under systemd-socket-activate --inetd and inetd, none with a log byte; --login, --idle and SIGTERM hang up with their notices"
