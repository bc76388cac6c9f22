#!/usr/bin/env bash
# tcphost --proxy-protocol behind Debian's haproxy on loopback (send-proxy-v2)
# in front of two tcphost processes: callers from 127.0.0.5 and 127.0.0.6
# are seen as such in the log and by --per-address 1 (two callers, and the
# second call from 127.0.0.5 refused), and a door sees the caller's
# address; straight to a host, a connection without a header is closed
# and logged, one whose header never ends is cut off after the time-out, and
# a version 1 header is taken too.
#
#   tcphost_proxy_test.sh WORKDIR TCPHOST
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"
work=$1
host=$2

need_tools socat ss haproxy
fresh_work "$work"
trap 'kill_started -9' EXIT
fail_files=("*.log" "caller*.out" "haproxy.err")

start_host() {  # NAME: the host's port in port_NAME
  "$host" 0 --log "$1.log" --proxy-protocol --per-address 1 --door sh -c 'echo "door for $DOOR_CALLER_ADDRESS"; exec cat' \
    2>"$1.err" &
  started+=("$!")
  wait_for "$1.log" "listening on port" || fail "host $1 did not listen"
  eval "port_$1=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$1.log")"
}
start_host a
start_host b

front=$(free_port) || fail "no free port"
cat >haproxy.cfg <<EOF
global
  maxconn 64
defaults
  mode tcp
  timeout connect 2s
  timeout client 30s
  timeout server 30s
frontend callers
  bind 127.0.0.1:$front
  default_backend hosts
backend hosts
  balance source
  server a 127.0.0.1:$port_a send-proxy-v2
  server b 127.0.0.1:$port_b send-proxy-v2
EOF
haproxy -db -f haproxy.cfg 2>haproxy.err &
started+=("$!")
wait_until 50 listening_on "$front" || fail "haproxy did not listen"

port=$front
call 1 ",bind=127.0.0.5"
wait_for caller1.out "door for 127.0.0.5" || fail "the door did not see 127.0.0.5"
call 2 ",bind=127.0.0.6"
wait_for caller2.out "door for 127.0.0.6" || fail "the door did not see 127.0.0.6"
cat a.log b.log >both.log
grep -q "line 1: call from 127.0.0.5 port" both.log || fail "no host logged the caller from 127.0.0.5"
grep -q "call from 127.0.0.6 port" both.log || fail "no host logged the caller from 127.0.0.6"
grep -q "call from 127.0.0.1" both.log && fail "a host logged the balancer's address as a caller's"
# The same machine again: the same host (balance source), over its limit.
call 3 ",bind=127.0.0.5"
wait_for caller3.out "Too many calls from your address" || fail "--per-address 1 let 127.0.0.5 call twice"
echo "haproxy send-proxy-v2: 127.0.0.5 and 127.0.0.6 seen as two callers, the second call from 127.0.0.5 refused"

# Straight to a host: no header, a header that never ends, a version 1 one.
port=$port_a
call 4
key 4 "hello"
wait_gone "${caller_pid[4]}" 30 || fail "a connection without a header was not closed"
wait_for a.log "closed: no PROXY header" || fail "a connection without a header was not logged"
t0=$(now_ms)
call 5
key 5 "PROXY TCP4 10.9.8.7 "
wait_gone "${caller_pid[5]}" 60 || fail "a header that never ends was not cut off"
t1=$(now_ms)
[ $((t1 - t0)) -ge 2500 ] || fail "a header was cut off after $((t1 - t0)) ms, before its 3 s"
wait_for a.log "closed: no whole PROXY header within 3 s" || fail "the cut-off is not logged"
port=$port_b
call 6
key 6 $'PROXY TCP4 10.9.8.7 127.0.0.1 4000 23\r\n'
wait_for caller6.out "door for 10.9.8.7" || fail "a version 1 header was not taken"
wait_for b.log "call from 10.9.8.7 port 4000" || fail "the version 1 caller is not logged"
echo "straight to a host: no header closed, an endless header cut off after $((t1 - t0)) ms, version 1 taken"
