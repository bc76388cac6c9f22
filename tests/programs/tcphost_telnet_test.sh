#!/usr/bin/env bash
# tcphost with a real telnet client (inetutils telnet) in a tmux pane, as a
# caller sees it: the client goes to character mode (a key shows without
# Enter), keys are not echoed twice, Enter arrives as 13 alone, Up as 0 72,
# lines end where they should, and Q ends the call and the client. Then,
# byte by byte with socat: the opening offers, a client's commands and
# subnegotiations kept from the engine (a command split across writes
# too) and refused where asked, IAC IAC as 255, 255 doubled in what a door
# sends, and a caller over --lines told the lines are busy before the
# close. Then the console's key assembly across segments (a socket caller
# for the timing), and --charset utf-8 with a real telnet on a UTF-8
# terminal.
#
#   tcphost_telnet_test.sh WORKDIR TCPHOST BYTE_DOOR                natively
#   tcphost_telnet_test.sh WORKDIR TCPHOST BYTE_DOOR WINE_RUN...    under Wine
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"
work=$1
host=$2
byte_door=$3
runner=("${@:4}")

need_tools tmux telnet socat python3
fresh_work "$work"
# Callers first: their ends end the nodes, then the hosts.
trap 'tmux_ kill-server 2>/dev/null; tmux_socket=$work/utf8.sock tmux_ kill-server 2>/dev/null; kill_started -9' EXIT

fail_files=("host*.log" "caller*.out")
show_file() { od -An -c "$1" | head -20; }

start_host() {  # LOG TCPHOST_ARGUMENTS...
  local log=$1
  shift
  "${runner[@]}" "$host" 0 "$@" >"$log" 2>&1 &
  started+=("$!")
  wait_until 100 grep -q "listening on port" "$log" || fail "the host did not listen"
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$log")
}

start_host host.log

tmux_ new-session -d -x 100 -y 30 "telnet 127.0.0.1 $port; echo CLIENT ENDED; sleep 30"
wait_until 100 screen_has "Welcome to Tarn BBS, line 1." || fail "no greeting"
# Lines end with CR LF: the next line starts at the left edge.
screen_has "Press keys to see what they send; Q ends." || fail "the second line does not start at the edge"

# Character mode and no local echo: "a" gives 97 at once, and no "a" shows.
tmux_ send-keys a
wait_until 50 keys_shown_are "97|" || fail "a did not show as 97 alone without Enter"
tmux_ send-keys Enter
wait_until 50 keys_shown_are "97|13|" || fail "Enter did not arrive as 13 alone"
tmux_ send-keys Up
wait_until 50 keys_shown_are "97|13|0 72|" || fail "Up did not arrive as 0 72"
tmux_ send-keys b
wait_until 50 keys_shown_are "97|13|0 72|98|" || fail "b after Up did not arrive as 98"

tmux_ send-keys Q
wait_until 50 screen_has "Goodbye." || fail "Q did not end the call"
wait_until 50 screen_has "CLIENT ENDED" || fail "the client stayed connected after Q"
wait_until 50 grep -q "line 1: 127.0.0.1 ended" host.log || fail "the host did not log the end"
grep -q "exit status 0" host.log || fail "the node did not end cleanly"
echo "tcphost: a real telnet client in character mode, keys, Enter, Up and Q as on the console"

hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
hex_has() { hex "$1" | grep -q -- "$2"; }

# The opening offers come first: WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO and
# WILL TRANSMIT-BINARY, DO TERMINAL-TYPE and DO NAWS.
call 1
wait_until 50 grep -q "Q ends." caller1.out || fail "the socat caller was not greeted"
[ "$(head -c 18 caller1.out | od -An -tx1 | tr -d ' \n')" = fffb01fffb03fffd00fffb00fffd18fffd1f ] ||
  fail "the call did not open with WILL ECHO, WILL SGA, DO BINARY, WILL BINARY, DO TTYPE, DO NAWS"

# What a client answers and asks, around keys: agreements, an offer of
# TERMINAL-TYPE (24) to take, a request for our NAWS (31) to refuse, a
# subnegotiation,
# IAC IAC, CR NUL and CR LF, and a command split across two writes. The
# engine sees the keys alone.
send 1 '\377\375\001\377\375\003\377\373\000\377\375\000a'
send 1 '\377\373\030\377\375\037\377\372\030\000xterm\377\360b'
send 1 '\377\377\r\000\r\n'
wait_until 50 grep -q "^13.\$" caller1.out || fail "the first keys did not arrive"
send 1 '\377'
sleep 0.3
send 1 '\375\001c'
# The engine's lines after the greeting, the host's answers taken out.
shown() {
  [ "$(LC_ALL=C sed -e $'s/\xff[\xfb-\xfe].//g' -e $'s/\xff\xfa[^\xff]*\xff\xf0//g' -n -e '/Q ends\./,$p' caller1.out | sed 1d | tr -d '\r' | tr '\n' '|')" = "$1" ]
}
wait_until 50 shown "97|98|255|13|13|99|" || fail "the engine did not get 97 98 255 13 13 99 alone"
hex_has caller1.out fffa1801fff0 || fail "the terminal type was not asked for (SB TERMINAL-TYPE SEND)"
hex_has caller1.out fffc1f || fail "NAWS was not refused with WONT"
[ "$(hex caller1.out | grep -o 'ff' | wc -l)" -eq $((6 + 2 + 1)) ] ||
  fail "more than the opening, the question and one refusal came as commands"
send 1 Q
wait_until 50 grep -q "Goodbye." caller1.out || fail "Q did not end the socat call"
echo "telnet bytes: the opening offers, the commands kept from the engine, a question and a refusal"

# A door's 255 goes out doubled, its other bytes as they are.
start_host host_door.log --door "$byte_door" --echo
call 2
wait_until 50 grep -q "door ready" caller2.out || fail "the door did not greet"
send 2 'a\377\377\000\rb'
wait_until 50 hex_has caller2.out "61ffff000d62" || fail "the door's 255 did not go out doubled"
send 2 Q
wait_until 50 grep -q "door ended, status 0" host_door.log || fail "the door did not end with Q"
grep -qvE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ' host_door.log &&
  fail "a line of the log has no time stamp"
# The door held no copy of the connection: its end hung the caller up.
wait_until 50 eval '! kill -0 "${caller_pid[2]}" 2>/dev/null' || fail "the door's end did not hang the caller up"
echo "telnet bytes: a door's 255 doubled; its end hung the caller up"

# One line: the second caller is told the lines are busy, then hung up.
start_host host_busy.log --lines 1
call 3
wait_until 50 grep -q "Q ends." caller3.out || fail "the one line's caller was not greeted"
call 4
wait_until 50 grep -qF "All lines are busy; please call again later." caller4.out ||
  fail "the caller over the line count did not hear the lines are busy"
for _ in $(seq 50); do kill -0 "${caller_pid[4]}" 2>/dev/null || break; sleep 0.1; done
kill -0 "${caller_pid[4]}" 2>/dev/null && fail "the busy caller was not hung up"
grep -q "turned away: every line busy" host_busy.log || fail "the busy caller was not logged"
send 3 a
wait_until 50 grep -q "^97.\$" caller3.out || fail "the one line's caller was not served on"
echo "telnet bytes: a caller over --lines 1 told the lines are busy, then hung up"

# The engine's keys with the console's key assembly across segments: Down's
# ESC [ and B sent 2 ms apart (two segments, no delay) are one key, 0 80;
# an Esc followed by [B only after the console's 50 ms gap is three keys.
start_host host_keys.log
python3 - "$port" >split.out <<'PY' || fail "the split-key caller failed"
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
got = b""
def until(text, seconds=5):
    global got
    end = time.time() + seconds
    while text not in got and time.time() < end:
        s.settimeout(max(0.01, end - time.time()))
        try:
            piece = s.recv(4096)
        except socket.timeout:
            break
        if not piece:
            break
        got += piece
    return text in got
until(b"Q ends.\r\n")
got = b""
s.sendall(b"\x1b[")
time.sleep(0.002)
s.sendall(b"B")
print("split:", "one key" if until(b"0 80\r\n") else "not one key: %r" % got)
got = b""
s.sendall(b"\x1b")
time.sleep(0.1)
s.sendall(b"[B")
print("gap:", "three keys" if until(b"27\r\n91\r\n66\r\n") else "not three keys: %r" % got)
s.sendall(b"Q")
until(b"Goodbye.")
PY
grep -qx "split: one key" split.out || fail "ESC [ and B 2 ms apart were not one key: $(cat split.out)"
grep -qx "gap: three keys" split.out || fail "an Esc after the gap was not a key of its own: $(cat split.out)"
echo "telnet keys: ESC [ and B 2 ms apart are Down (0 80); after the 50 ms gap, three keys"

# --charset utf-8 with a real telnet on a UTF-8 terminal: typed é arrives
# as its code page 437 byte, 130 (without it, as 195 169). The way out is
# in telnet_test: the stand-in engine writes only ASCII.
start_host host_utf8.log --charset utf-8
export LANG=C.UTF-8
tmux_socket=$work/utf8.sock
tmux_utf8=1
tmux_ new-session -d -x 100 -y 30 "telnet 127.0.0.1 $port; echo CLIENT ENDED; sleep 30"
wait_until 100 screen_has "Press keys to see what they send; Q ends." || fail "no greeting on the UTF-8 terminal"
tmux_ send-keys é
wait_until 50 keys_shown_are "130|" || fail "é did not arrive as 130 with --charset utf-8"
tmux_ send-keys Up
wait_until 50 keys_shown_are "130|0 72|" || fail "Up did not arrive as 0 72 with --charset utf-8"
tmux_ send-keys Q
wait_until 50 screen_has "CLIENT ENDED" || fail "Q did not end the UTF-8 call"
tmux_ kill-server
echo "telnet --charset utf-8: a real telnet's é arrives as 130, Up as 0 72"
