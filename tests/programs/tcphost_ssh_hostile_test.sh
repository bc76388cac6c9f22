#!/usr/bin/env bash
# tcphost --ssh against callers that do not play along, on loopback: 100
# connections that never send their banner are closed at the login time
# (--login 2 here: none sooner, the last within the time 100 node starts
# take) while a real caller is served beside them; a client that
# stops in the middle of the key exchange holds its one node and nothing of
# the host; 32 OpenSSH callers at once are all greeted; a caller that sends
# 200 MB to a door that reads nothing leaves its node's memory bounded
# (under 100 MB, ThreadSanitizer's shadow included); a caller that vanishes
# ends its node and door within the door's grace; a client that tries
# public keys only is hung up after six, and a shell without a terminal is
# refused.
#
#   tcphost_ssh_hostile_test.sh WORKDIR TCPHOST SSH_CLIENT
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"
source "$(dirname "$0")/../lib/ssh.sh"
work=$1
host=$2
client=$3

need_tools ssh python3 ps
fresh_work "$work"
skip_without_ssh "$host"
trap 'kill_started -9' EXIT
fail_files=("host*.log" "*.out")
show_file() { tail -20 "$1"; }

start_host() {  # LOG TCPHOST_ARGUMENTS...
  local log=$1
  shift
  "$host" 0 --ssh --run-dir "$work/run" "$@" >"$log" 2>&1 &
  host_pid=$!
  started+=("$host_pid")
  wait_until 100 grep -q "listening on port" "$log" || fail "the host did not listen"
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$log")
}
nodes() { ps -o pid= --ppid "$host_pid" | wc -l; }
nodes_are() { [ "$(nodes)" = "$1" ]; }

write_ssh_config ssh_config
greeted() {  # OUT: one call, greeted and ended with Q
  printf Q | timeout 30 ssh -F "$work/ssh_config" -p "$port" -tt board >"$1" 2>&1 && grep -q "Welcome to Tarn BBS" "$1"
}

# --- 100 silent connections, closed at the login time; a caller beside them.
start_host host1.log --login 2 --lines 128 --rate-per-address 1000
python3 - "$port" >silent.out <<'EOF' &
import socket, sys, time, selectors
port = int(sys.argv[1])
start = time.monotonic()
socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(100)]
sel = selectors.DefaultSelector()
for s in socks:
    sel.register(s, selectors.EVENT_READ)
closed = {}
while len(closed) < len(socks) and time.monotonic() - start < 15:
    for key, _ in sel.select(timeout=0.5):
        s = key.fileobj
        try:
            data = s.recv(4096)  # the server's banner first, then the close
        except OSError:
            data = b""
        if not data:
            closed[s] = time.monotonic() - start
            sel.unregister(s)
times = sorted(closed.values())
print(len(closed), "%.2f" % times[0] if times else "-", "%.2f" % times[-1] if times else "-")
EOF
silent=$!
wait_count host1.log "call from" 100 || fail "the 100 silent connections did not get nodes"
greeted beside.out || fail "a caller beside 100 silent connections was not greeted"
wait "$silent"
read -r count first last <silent.out
[ "$count" = 100 ] || fail "only $count of 100 silent connections were closed"
python3 -c "import sys; f, l = float('$first'), float('$last'); sys.exit(0 if 1.8 <= f and l <= 10 else 1)" ||
  fail "silent connections closed between $first s and $last s, not at the 2 s login time"
wait_count host1.log "no key exchange within the login time" 100 ||
  fail "the nodes did not log the login time"
wait_until 50 nodes_are 0 || fail "nodes were left after the silent connections"
echo "tcphost --ssh: 100 silent connections closed at the login time ($first-$last s), a caller beside them greeted"

host_fds() { find "/proc/$host_pid/fd" -mindepth 1 | wc -l; }
fds_before=$(host_fds)
# --- A client that stops after the version exchange, with the server's key
# exchange begun: it holds one node, the host serves others, it is let go.
python3 - "$port" >stall.out <<'EOF' &
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"SSH-2.0-Stall_1.0\r\n")
got = b""
while b"curve25519" not in got:  # the server's KEXINIT has come
    got += s.recv(4096)
start = time.monotonic()
s.settimeout(10)
try:
    while s.recv(4096):
        pass
except OSError:
    pass
print("%.2f" % (time.monotonic() - start))
EOF
stall=$!
wait_until 50 nodes_are 1 || fail "the stalled client has no node of its own"
greeted beside2.out || fail "a caller beside the stalled one was not greeted"
wait_until 50 nodes_are 1 || fail "the stalled client holds more than one node"
[ "$(host_fds)" = "$fds_before" ] || fail "the host holds $(host_fds) descriptors with the stalled client on, not $fds_before"
wait "$stall"
read -r held <stall.out
python3 -c "import sys; sys.exit(0 if float('$held') <= 4 else 1)" || fail "the stalled client was held $held s"
wait_until 50 nodes_are 0 || fail "the stalled client's node stayed"
echo "tcphost --ssh: a client stalled in the key exchange held one node and no descriptor of the host, released after $held s"

# --- Public keys only, ten times: six refusals, then the hang-up; a shell
# without a terminal refused.
"$client" "$port" keys 10 >keys.out 2>&1 || fail "the key prober did not get in: $(cat keys.out)"
[ "$(tr '\n' ' ' <keys.out)" = "denied denied denied denied denied ended " ] ||
  fail "public key attempts went: $(tr '\n' ' ' <keys.out)"
wait_for host1.log "ssh refused too many authentication attempts" || fail "the attempts were not logged"
[ "$("$client" "$port" shell)" = refused ] || fail "a shell without a terminal was served"
wait_for host1.log "ssh refused shell without a terminal" || fail "the shell without a terminal was not logged"
echo "tcphost --ssh: public keys alone hung up after 6 attempts (5 refusals), a shell without a terminal refused"

# --- 32 OpenSSH callers at once.
pids=()
for i in $(seq 32); do
  greeted "many$i.out" &
  pids+=("$!")
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || fail "caller $((i + 1)) of 32 was not greeted"
done
echo "tcphost --ssh: 32 callers at once, all greeted"
kill "$host_pid"
wait_gone "$host_pid" 50 || fail "the host did not stop"

# --- 200 MB to a door that reads nothing: the window holds it back. On
# pipes: a pseudo-terminal's line discipline takes in, and drops, what a
# canonical line has no room for, as a terminal does, so only pipes hold
# the caller back.
start_host host2.log --pipes --door sh -c 'sleep 5'
head -c 200000000 /dev/zero | timeout 30 ssh -F "$work/ssh_config" -p "$port" -tt board >flood.out 2>&1 &
flood=$!
started+=("$flood")
wait_until 50 nodes_are 1 || fail "the flooding caller has no node"
node=$(ps -o pid= --ppid "$host_pid" | tr -d ' ')
sleep 2
peak=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$node/status")
[ -n "$peak" ] && [ "$peak" -lt 100000 ] || fail "the node's memory reached ${peak:-?} kB"
wait_gone "$flood" 100 || fail "the flooding call did not end with its door"
echo "tcphost --ssh: 200 MB sent to a door that reads nothing, the node's peak memory ${peak} kB"
kill "$host_pid"
wait_gone "$host_pid" 50 || fail "the host did not stop"

# --- A caller that vanishes (its ssh killed, the connection closed) ends its
# node and door within the door's grace, as a telnet hang-up does.
start_host host3.log --door sleep 60
# Its keys come from a fifo held open, so it never sends an EOF.
mkfifo vanish.in
ssh -F "$work/ssh_config" -p "$port" -tt board <vanish.in >vanish.out 2>&1 &
vanish=$!
started+=("$vanish")
exec {vanish_keys}>vanish.in
wait_until 50 nodes_are 1 || fail "the vanishing caller has no node"
wait_for host3.log "ssh login as" || fail "the vanishing caller did not log in"
node=$(ps -o pid= --ppid "$host_pid" | tr -d ' ')
gone_from=$(now_ms)
{ kill -9 "$vanish" && wait "$vanish"; } 2>/dev/null
wait_until 120 nodes_are 0 || fail "the node outlived its caller by 12 s"
took=$(( $(now_ms) - gone_from ))
ps -o pid= --ppid "$node" | grep -q . && fail "the door outlived its node"
wait_for host3.log "ssh: connection lost" || fail "the caller's end was not logged"
echo "tcphost --ssh: a vanished caller's node and door ended after $took ms"
