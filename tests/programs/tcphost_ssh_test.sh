#!/usr/bin/env bash
# tcphost --ssh with OpenSSH's own client, as a caller uses it: the host's
# key files (made at the first start and reused, given ones checked: missing,
# too open, garbage), a call in tmux (greeting, Up as 0 72, Q ends the call
# and ssh), the same host key at the next start, a door's exit status as
# ssh's, the caller's terminal and name in a door (TERM, size, a resize,
# dialog centred), a 10 MB ZMODEM download through an SSH door, and every request that
# is not a terminal session refused with nothing forwarded: -L and -R
# forwarding, a command, sftp, a second session on the connection, agent and
# X11 forwarding, while the call asked for beside them still works.
#
#   tcphost_ssh_test.sh WORKDIR TCPHOST
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"
source "$(dirname "$0")/../lib/ssh.sh"
work=$1
host=$2

need_tools ssh sftp ssh-agent tmux socat python3 sz rz dialog ss
fresh_work "$work"
skip_without_ssh "$host"
cleanup() {
  tmux_ kill-server 2>/dev/null
  [ -n "${SSH_AGENT_PID:-}" ] && kill "$SSH_AGENT_PID" 2>/dev/null
  kill_started -9
}
trap cleanup EXIT
fail_files=("host*.log" "*.out")
show_file() { tail -20 "$1"; }

start_host() {  # LOG TCPHOST_ARGUMENTS...
  local log=$1
  shift
  "$host" 0 --ssh --login 5 "$@" >"$log" 2>&1 &
  host_pid=$!
  started+=("$host_pid")
  wait_until 100 grep -q "listening on port" "$log" || fail "the host did not listen"
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$log")
  sed -i "s/^  Port .*/  Port $port/" ssh_config
}
stop_host() {
  kill "$host_pid"
  wait_gone "$host_pid" 50 || fail "the host did not stop"
}

write_ssh_config ssh_config
ssh_=(ssh -F "$work/ssh_config")

# --- Host keys: bad ones refused at start with the reason.
printf 'not a key\n' >garbage_key
chmod 600 garbage_key
ssh-keygen -q -t ed25519 -N '' -f open_key
chmod 644 open_key
while IFS='|' read -r given expected; do
  "$host" 0 --ssh --host-key "$given" >bad.out 2>&1 && fail "a host with key $given started"
  grep -q -- "$expected" bad.out || fail "key $given: no '$expected' in: $(cat bad.out)"
done <<'EOF'
missing_key|missing_key: No such file or directory
open_key|mode 0644 lets others read it
garbage_key|not a private key
EOF
echo "tcphost --ssh: a missing, a too open and a garbage key file refused at start"

# --- Made at the first start, mode 0600, fingerprints logged.
start_host host1.log --run-dir "$work/run"
for k in ssh_host_ed25519_key ssh_host_rsa_key; do
  [ "$(stat -c %a "run/$k")" = 600 ] || fail "$k was not made with mode 0600"
  grep -q "ssh host key .* SHA256:.*run/$k" host1.log || fail "$k's fingerprint was not logged"
done
grep "ssh host key" host1.log | sed 's/^.* ssh host key //' >fingerprints1
# The logged fingerprint is the one ssh-keygen sees.
ssh-keygen -y -f run/ssh_host_ed25519_key >ed.pub || fail "ssh-keygen cannot read the made key"
grep -qF " $(ssh-keygen -l -f ed.pub | cut -d' ' -f2) " fingerprints1 || fail "the fingerprint is not ssh-keygen's"

# --- A call in tmux: greeting, keys, Up, Q ends it and ssh.
tmux_ new-session -d -x 100 -y 30 "ssh -F $work/ssh_config -t board; echo CLIENT ENDED \$?; sleep 30"
wait_until 100 screen_has "Welcome to Tarn BBS, line 1." || fail "no greeting over ssh"
# The engine's bare line feeds reach the raw terminal as CR LF.
screen_has "Press keys to see what they send; Q ends." || fail "the second line does not start at the edge"
tmux_ send-keys a
wait_until 50 keys_shown_are "97|" || fail "a did not arrive as 97"
tmux_ send-keys Up
wait_until 50 keys_shown_are "97|0 72|" || fail "Up did not arrive as 0 72"
tmux_ send-keys Q
wait_until 50 screen_has "CLIENT ENDED 0" || fail "Q did not end the call and ssh with status 0"
wait_until 50 grep -q 'line 1: ssh login as "caller"' host1.log || fail "the caller's name was not logged"
wait_until 50 grep -q "line 1: 127.0.0.1 ended" host1.log || fail "the end of the call was not logged"
tmux_ kill-server
echo "tcphost --ssh: greeting, a as 97, Up as 0 72, Q ends the call and ssh (status 0)"

# --- The next start reuses the keys: ssh finds the same host key.
stop_host
start_host host2.log --run-dir "$work/run"
grep "ssh host key" host2.log | sed 's/^.* ssh host key //' | cmp -s - fingerprints1 || fail "the keys were not reused"
echo Q | timeout 20 "${ssh_[@]}" -tt -o StrictHostKeyChecking=yes board >again.out 2>&1 ||
  fail "the second call did not find the same host key"
grep -q "Welcome to Tarn BBS" again.out || fail "the second call was not greeted"
echo "tcphost --ssh: keys made once (0600), reused at the next start; ssh knows the host again"

# --- Refusals, each with nothing forwarded, while the board's own call works.
# A listener that records whatever reaches it: nothing may.
socat -u TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork OPEN:target.bytes,creat,append 2>/dev/null &
started+=("$!")
sleep 0.2
target=$(ss -Hltnp | grep "pid=$!," | sed -n 's/.*127.0.0.1:\([0-9]*\) .*/\1/p' | head -1)
[ -n "$target" ] || fail "no target port"
free_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# -L beside a call: the call is greeted, a connection through the forward is refused.
mkfifo keys.fifo
"${ssh_[@]}" -tt -L "$free_port:127.0.0.1:$target" board <keys.fifo >local.out 2>&1 &
ssh_pid=$!
started+=("$ssh_pid")
exec {keys}>keys.fifo
wait_for local.out "Welcome to Tarn BBS" || fail "a call with -L was not greeted"
wait_until 50 python3 -c "import socket; socket.create_connection(('127.0.0.1', $free_port))" ||
  fail "ssh -L did not listen"
python3 - "$free_port" <<'EOF'
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"forwarded bytes\n")
s.settimeout(5)
try:
    s.recv(100)
except Exception:
    pass
EOF
wait_for host2.log "ssh refused direct-tcpip to 127.0.0.1:$target" || fail "direct-tcpip was not refused"
printf Q >&$keys
exec {keys}>&-
wait_gone "$ssh_pid" 100 || fail "the call with -L did not end with Q"
[ "$status" = 0 ] || fail "the call with -L ended with status $status"

# -N -L, no call asked for: the forward's connection is refused all the same.
refused_before=$(grep -c "ssh refused direct-tcpip" host2.log)
free_port2=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"${ssh_[@]}" -N -L "$free_port2:127.0.0.1:$target" board >local_n.out 2>&1 &
forwarder=$!
started+=("$forwarder")
wait_until 50 python3 -c "import socket; socket.create_connection(('127.0.0.1', $free_port2))" ||
  fail "ssh -N -L did not listen"
python3 -c "import socket; s = socket.create_connection(('127.0.0.1', $free_port2)); s.sendall(b'more bytes\n'); s.settimeout(5); s.recv(10)" 2>/dev/null
wait_for host2.log "ssh refused direct-tcpip to 127.0.0.1:$target" $((refused_before + 1)) ||
  fail "direct-tcpip without a call was not refused"
kill "$forwarder" 2>/dev/null

# -N -R: the remote forward is refused, and nobody listens on that port.
timeout 20 "${ssh_[@]}" -N -o ExitOnForwardFailure=yes -R "$free_port:127.0.0.1:$target" board >remote.out 2>&1 &&
  fail "ssh -R was not refused"
grep -q "remote port forwarding failed" remote.out || fail "ssh -R: $(cat remote.out)"
wait_for host2.log "ssh refused tcpip-forward of port $free_port" || fail "tcpip-forward was not logged"

# A command and sftp.
timeout 20 "${ssh_[@]}" board echo hello >exec.out 2>&1 && fail "a command was run"
grep -q "exec request failed" exec.out || fail "exec: $(cat exec.out)"
grep -q hello exec.out && fail "the command's output came back"
wait_for host2.log "ssh refused exec" || fail "exec was not logged"
timeout 20 sftp -F "$work/ssh_config" -b /dev/null board >sftp.out 2>&1 && fail "sftp was served"
wait_for host2.log "ssh refused subsystem sftp" || fail "sftp was not logged"

# A second session on the same connection (OpenSSH's connection sharing):
# refused, the first call goes on.
"${ssh_[@]}" -tt -o ControlMaster=yes -o ControlPath="$work/shared.sock" board <keys.fifo >first.out 2>&1 &
first=$!
started+=("$first")
exec {keys}>keys.fifo
wait_for first.out "Welcome to Tarn BBS" || fail "the sharing call was not greeted"
# (The client then calls anew on a connection of its own, which is served.)
timeout 20 "${ssh_[@]}" -tt -o ControlPath="$work/shared.sock" board </dev/null >second.out 2>&1
grep -q "Session open refused by peer" second.out || fail "second session: $(cat second.out)"
wait_for host2.log "ssh refused a second session channel" || fail "the second channel was not logged"
printf 'aQ' >&$keys
exec {keys}>&-
wait_gone "$first" 100 || fail "the sharing call did not end with Q"
grep -q "^97" first.out || fail "the first call did not go on after the second was refused"

# Agent and X11 forwarding asked beside a call: refused, the call works.
eval "$(ssh-agent -s)" >/dev/null
echo Q | DISPLAY=127.0.0.1:99 timeout 20 "${ssh_[@]}" -tt -o IdentityAgent="$SSH_AUTH_SOCK" -A -X board >forward.out 2>&1 ||
  fail "the call with -A -X failed: $(cat forward.out)"
grep -q "Welcome to Tarn BBS" forward.out || fail "the call with -A -X was not greeted"
wait_for host2.log "ssh refused agent forwarding" || fail "agent forwarding was not refused"
wait_for host2.log "ssh refused x11 forwarding" || fail "X11 forwarding was not refused"
sleep 0.3
[ -s target.bytes ] && fail "bytes reached the forward's target"
echo "tcphost --ssh: -L (beside a call and with -N), -N -R, a command, sftp, a second session, -A and -X refused, no byte forwarded, the call beside them works"
stop_host

# --- A door's exit status is ssh's; a 10 MB ZMODEM download through the door.
start_host host3.log --run-dir "$work/run" --door sh -c 'echo door here; exit 7'
timeout 20 "${ssh_[@]}" -tt board </dev/null >door.out 2>&1
status=$?
[ "$status" = 7 ] || fail "ssh returned $status, not the door's 7"
grep -q "door here" door.out || fail "the door's output did not arrive"
stop_host

# --- --charset utf-8: a typed é reaches the engine as code page 437's 130.
start_host host7.log --run-dir "$work/run" --charset utf-8
printf '\303\251Q' | timeout 20 "${ssh_[@]}" -tt board >utf8.out 2>&1 || fail "the UTF-8 call failed"
grep -q "^130.\?$" utf8.out || fail "a typed é did not arrive as 130"
stop_host
echo "tcphost --ssh --charset utf-8: a typed é reaches the engine as 130"

# --- The caller's terminal in a door: TERM and size from pty-req, a resize
# from window-change, and who called in the door's variables.
cat >terminal_door.sh <<'EOF'
echo "term=$TERM size=$(stty size) caller=$DOOR_CALLER_NAME protocol=$DOOR_PROTOCOL"
trap 'echo "resized=$(stty size)"' WINCH
while :; do sleep 0.1; done
EOF
start_host host5.log --run-dir "$work/run" --door sh "$work/terminal_door.sh"
tmux_ new-session -d -x 132 -y 43 "TERM=xterm-256color ssh -F $work/ssh_config -t board; echo CLIENT ENDED \$?; sleep 30"
wait_until 100 screen_has "term=xterm-256color size=43 132 caller=caller protocol=ssh" ||
  fail "the door did not get the caller's terminal and name"
tmux_ resize-window -x 100 -y 30
wait_until 50 screen_has "resized=30 100" || fail "the resize did not reach the door"
tmux_ kill-server
wait_until 50 grep -q "line 1: 127.0.0.1 ended" host5.log || fail "the hang-up did not end the door's call"
stop_host

# dialog draws its box in the middle of the caller's 132x43, and Enter ends it.
start_host host6.log --run-dir "$work/run" --door dialog --msgbox hi 10 30
tmux_ new-session -d -x 132 -y 43 "TERM=xterm-256color ssh -F $work/ssh_config -t board; echo CLIENT ENDED \$?; sleep 30"
dialog_centred 24
tmux_ send-keys Enter
wait_until 50 screen_has "CLIENT ENDED 0" || fail "Enter did not end dialog and the call"
tmux_ kill-server
stop_host
echo "tcphost --ssh: a door gets the caller's TERM, size (43 132), name and resizes (30 100); dialog centred (row $row, column $column)"

# A door's steady trickle (a byte every 0.1 ms or so) reaches the caller as it
# comes, not held back until a piece fills.
start_host host8.log --run-dir "$work/run" --door python3 -c 'import sys, time
for _ in range(10000):
    sys.stdout.write("x"); sys.stdout.flush(); time.sleep(0.0001)'
python3 - "$work/ssh_config" >trickle.out <<'EOF' || fail "the trickle was held back: $(cat trickle.out)"
import os, subprocess, sys, time
p = subprocess.Popen(["ssh", "-F", sys.argv[1], "-tt", "board"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
last, gaps, total = None, [], 0
while True:
    d = os.read(p.stdout.fileno(), 65536)
    if not d:
        break
    now = time.monotonic()
    if last is not None and total > 0:
        gaps.append(now - last)
    last, total = now, total + d.count(b"x")
p.wait()
print("%d bytes, longest gap %.0f ms" % (total, 1000 * max(gaps or [0])))
sys.exit(0 if total == 10000 and max(gaps or [0]) < 0.15 else 1)
EOF
stop_host
echo "tcphost --ssh: a door's trickle reaches the caller as it comes ($(cat trickle.out))"

head -c 10000000 /dev/urandom >random.bin
start_host host4.log --run-dir "$work/run" --door sz -q -b random.bin
mkdir down
mkfifo zin
# The call ends with the door (sz), so rz's last answer may find ssh gone
# (SIGPIPE): the file decides, not rz's status.
(cd down && timeout 60 rz -q -b <../zin 2>../rz.out | ssh -F "$work/ssh_config" -tt board >../zin 2>../zmodem.out)
cmp -s random.bin down/random.bin || fail "the file did not come through ssh whole"
echo "tcphost --ssh: a door's exit status is ssh's (7); 10 MB ZMODEM through an SSH door, equal bytes"
