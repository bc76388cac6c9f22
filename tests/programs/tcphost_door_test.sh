#!/usr/bin/env bash
# tcphost --door with real programs: ZMODEM downloads and uploads (lrzsz's
# sz and rz as door and caller, socat between) with equal checksums, keys
# through a door that shows the bytes it gets, and the ends of a call: the
# caller hanging up ends the door, the door's end hangs up the caller, a
# door that cannot start; and no zombie or descriptor left in the host.
#
#   tcphost_door_test.sh WORKDIR TCPHOST BYTE_DOOR
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"
work=$1
host=$2
byte_door=$3
telnet_caller=$(cd "$(dirname "$0")/../helpers" && pwd)/telnet_caller.py

need_tools socat sz rz ps python3

fresh_work "$work"
trap 'kill_started -9' EXIT

fail_files=("host*.log" "caller*.out")
show_file() { tr -d '\r' <"$1" | tail -20; }

host_pid=
# start_host NAME FOLDER [TCPHOST ARGUMENTS...]: the log is hostNAME.log.
start_host() {
  local name=$1 folder=$2
  shift 2
  mkdir -p "$folder"
  (cd "$folder" && exec "$host" "$@") >"host$name.log" 2>&1 &
  host_pid=$!
  started+=("$host_pid")
  wait_for "host$name.log" "listening on port" || fail "host $name did not listen"
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "host$name.log")
  fds_at_start=$(ls "/proc/$host_pid/fd" | wc -l)
}

# What the host holds once its calls are over: what it held when it began
# to listen, and no child, running or unreaped.
check_host_clean() {
  local fds children
  for _ in $(seq 100); do
    children=$(ps -o pid= --ppid "$host_pid" | wc -l)
    [ "$children" = 0 ] && break
    sleep 0.1
  done
  [ "$children" = 0 ] || fail "the host still has children: $(ps -o pid=,stat=,args= --ppid "$host_pid")"
  # A look at its children after a node's end (for what a killed node left)
  # holds two for a moment.
  for _ in $(seq 10); do
    fds=$(ls "/proc/$host_pid/fd" | wc -l)
    [ "$fds" = "$fds_at_start" ] && break
    sleep 0.1
  done
  [ "$fds" = "$fds_at_start" ] || fail "the host holds $fds descriptors, $fds_at_start when it began"
}

# Files that ZMODEM must carry whole: random bytes, and only the bytes a
# line is likeliest to eat (0x00, 0xFF, XON 0x11, XOFF 0x13). Small here;
# the 10 MB run is the benchmark's.
head -c 1048576 /dev/urandom >random.bin
for _ in $(seq 4096); do printf '\x00\xff\x11\x13\x13\x11\xff\x00'; done >control.bin
same_files() {  # FOLDER: its copies equal the originals
  for f in random.bin control.bin; do
    cmp -s "$f" "$1/$f" || fail "$1/$f differs from $f ($(wc -c <"$1/$f" 2>/dev/null || echo no) bytes)"
  done
}

# --- Download (sz as the door, rz as the caller, in an empty folder) and
# upload (rz as the door in an empty folder, sz as the caller): on the
# door's pseudo-terminal, which lrzsz sets raw itself, and on plain pipes.
# A caller's side may end with an error after a whole transfer: its last
# acknowledgement (ZMODEM's OO) can meet a connection the host closed once
# the door had ended. The files and the door's status tell. Each transfer
# of 1 MB has 30 s.
for mode in pty pipes; do
  flags=()
  [ "$mode" = pipes ] && flags=(--pipes)
  start_host "1$mode" . --raw 0 "${flags[@]}" --door sz -q -b random.bin control.bin
  mkdir "down_$mode"
  (cd "down_$mode" && timeout 30 socat TCP:127.0.0.1:"$port" EXEC:'rz -q -b' 2>"../caller1$mode.out")
  same_files "down_$mode"
  wait_for "host1$mode.log" "line 1: door ended, status 0" || fail "no door end logged ($mode)"
  wait_for "host1$mode.log" "line 1: 127.0.0.1 ended" || fail "no call end logged ($mode)"
  check_host_clean
  echo "download ($mode): both files equal, door ended with status 0"

  start_host "2$mode" "up_$mode" --raw 0 "${flags[@]}" --door rz -q -b
  timeout 30 socat TCP:127.0.0.1:"$port" EXEC:'sz -q -b random.bin control.bin' 2>"caller2$mode.out"
  wait_for "host2$mode.log" "line 1: door ended, status 0" || fail "no door end logged ($mode)"
  same_files "up_$mode"
  check_host_clean
  echo "upload ($mode): both files equal"
done

# --- Through the telnet filter: the host doubles 255 and takes telnet's
# commands out of what it gets; the caller speaks telnet as a binary
# client does (tests/helpers/telnet_caller.py). Both ways, the files are equal.
start_host 6 . 0 --door sz -q -b random.bin control.bin
mkdir telnet_down
(cd telnet_down && timeout 30 python3 "$telnet_caller" "$port" rz -q -b 2>../caller8.out) || fail "rz through telnet failed"
same_files telnet_down
wait_for host6.log "line 1: door ended, status 0" || fail "no door end logged through telnet"
check_host_clean
start_host 7 telnet_up 0 --door rz -q -b
timeout 30 python3 "$telnet_caller" "$port" sz -q -b random.bin control.bin 2>caller9.out || fail "sz through telnet failed"
wait_for host7.log "line 1: door ended, status 0" || fail "no door end logged for the upload through telnet"
same_files telnet_up
check_host_clean
echo "through telnet: both files equal, both ways"

# --- Callers (call, send, hang_up: tests/lib/common.sh).
door_of() {
  local node
  node=$(ps -o pid= --ppid "$host_pid" | tr -d ' ' | head -1)
  [ -n "$node" ] && ps -o pid= --ppid "$node" | tr -d ' ' | head -1
}

# Every byte reaches the door as it was, and the door's Q hangs the caller
# up at once, with the door's status in the log.
# On pipes, so that the caller's hang-up is the end of the door's input.
start_host 3 . --raw 0 --pipes --door "$byte_door" --exit 3 'two words'
call 3
wait_for caller3.out "door ready" || fail "the door did not greet"
grep -qF "[two words]" caller3.out || fail "the door's argument did not arrive whole"
# Idle, with both sides silent, the relay waits in the system: a silent
# call costs the node next to nothing (at most 1/20 of a core here).
node_pid=$(ps -o pid= --ppid "$host_pid" | tr -d ' ' | head -1)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
before=$(ticks "$node_pid")
sleep 1
idle=$(( $(ticks "$node_pid") - before ))
[ "$idle" -le $(( $(getconf CLK_TCK) / 20 )) ] || fail "an idle relay used $idle of $(getconf CLK_TCK) ticks in a second"
echo "idle relay: $idle ticks in a second"
send 3 'a\000\377\021\023\r'
for n in 97 0 255 17 19 13; do
  wait_for caller3.out $'\n'"$n"$'\n' || fail "byte $n did not reach the door"
done
t0=$(now_ms)
send 3 Q
wait_gone "${caller_pid[3]}" 20 || fail "the caller was not hung up within 2 s of the door's end"
hung_up_after=$(($(now_ms) - t0))
wait_for host3.log "line 1: door ended, status 3" || fail "the door's status was not logged"
echo "bytes: 97 0 255 17 19 13 as sent; Q hung the caller up after $hung_up_after ms; status 3 logged"
# The next call is to find line 1 free: its node ends once the caller has
# closed too (or half a second has passed).
wait_for host3.log "line 1: 127.0.0.1 ended" || fail "the first call's node did not end"

# The caller hangs up: a door that reads sees its input end at once.
call 4
wait_for caller4.out "door ready" || fail "the second caller's door did not greet"
door_pid=$(door_of)
[ -n "$door_pid" ] || fail "no door process under the node"
t0=$(now_ms)
hang_up 4
wait_gone "$door_pid" 30 || fail "the door outlived its caller's hang-up by 3 s"
echo "caller hang-up: the reading door ended after $(($(now_ms) - t0)) ms"
wait_count host3.log "line 1: door ended, status 3" 2 || fail "the door's end was not logged"

# The door killed: the caller is hung up at once. The call before has
# ended first, so this one is on line 1 again and its node the host's one
# child.
wait_count host3.log "line 1: 127.0.0.1 ended" 2 || fail "the second call's end was not logged"
call 5
wait_for caller5.out "door ready" || fail "the third caller's door did not greet"
door_pid=$(door_of)
t0=$(now_ms)
kill -9 "$door_pid"
wait_gone "${caller_pid[5]}" 20 || fail "the caller was not hung up within 2 s of the door's death"
echo "door killed: the caller hung up after $(($(now_ms) - t0)) ms"
wait_for host3.log "line 1: door killed by signal 9" || fail "the door's death was not logged"
check_host_clean
echo "door killed: logged"

# A door that never reads and ignores the hang-up: the caller's hang-up
# ends it with TERM after 2 s.
start_host 4 . --raw 0 --pipes --door sh -c 'trap "" HUP; exec sleep 60'
call 6
for _ in $(seq 100); do door_pid=$(door_of); [ -n "$door_pid" ] && break; sleep 0.1; done
[ -n "$door_pid" ] || fail "no door process under the node"
t0=$(now_ms)
hang_up 6
wait_gone "$door_pid" 50 || fail "a door that reads nothing outlived its caller's hang-up by 5 s"
echo "caller hang-up: the door that reads nothing ended after $(($(now_ms) - t0)) ms"
wait_for host4.log "line 1: door killed by signal 15" || fail "the door's end by TERM was not logged"
check_host_clean

# A door that cannot start: the reason in the log, the caller hung up.
start_host 5 . --raw 0 --door /nowhere/no-such-door
call 7
wait_gone "${caller_pid[7]}" 50 || fail "the caller of a door that cannot start was not hung up"
wait_for host5.log "line 1: cannot start /nowhere/no-such-door: No such file or directory" ||
  fail "the reason was not logged"
check_host_clean
echo "missing door: reason logged, caller hung up"

# The door's end closes the call gently: keys it never read are read and
# dropped until the caller closes too, and the caller gets the door's last
# words and then the end, never a reset (closing on unread bytes resets the
# connection, and can drop what the door wrote last).
start_host 8 . --raw 0 --pipes --door sh -c 'sleep 1; echo bye'
python3 - "$port" >caller10.out 2>&1 <<'EOF' || fail "the door's end reset the call"
import socket, sys, threading
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.settimeout(10)
def keys():  # more than the door's input holds, then the caller's end
    s.sendall(b"k" * 262144)
    s.shutdown(socket.SHUT_WR)
sender = threading.Thread(target=keys)
sender.start()
got = b""
while True:
    piece = s.recv(100)
    if not piece:
        break
    got += piece
sender.join()
print(got)
sys.exit(0 if got == b"bye\n" else 1)
EOF
check_host_clean
echo "door's end: the caller got its last words and a clean end, unread keys dropped"

echo "tcphost --door: transfers both ways, bytes, hang-ups from both sides, no zombie or descriptor left"
