#!/usr/bin/env bash
# Doors as a telnet caller sees them: inetutils telnet in a 132x43 tmux
# pane against tcphost --door, with the host started from a terminal of its
# own (another pane) and no TERM in its environment, as a sysop may start
# it. The door's terminal has the client's type and size and a /dev/pts; a
# resize of the client's window reaches a door that traps WINCH; dialog
# draws its box in the middle and Enter ends it; an interactive bash echoes,
# runs a line on Enter, stops sleep 30 on Ctrl+C within a second, and its
# lines start at the left (no staircase).
#
#   tcphost_telnet_door_test.sh WORKDIR TCPHOST
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"
work=$1
host=$2

need_tools tmux telnet dialog bash ps

fresh_work "$work"
# The host takes HUP as its log's reopen: a closed pane leaves it running,
# so it is stopped by its id.
stop_host() {
  [ -s host.pid ] && kill "$(cat host.pid)" 2>/dev/null
  rm -f host.pid
}
trap 'stop_host; tmux_ kill-server 2>/dev/null; kill_started -9' EXIT
fail_files=("host*.log")
show_file() { tail -20 "$1"; }

tmux_pane=caller

calls=0
# The host in a pane of its own, without TERM; the caller in another, a
# telnet at 132x43 with TERM=xterm-256color.
start_call() {  # LOG TCPHOST_ARGUMENTS...
  local log=$1
  shift
  # A server of its own per call: a new session on a server that is still
  # going away would fail.
  stop_host
  tmux_ kill-server 2>/dev/null
  calls=$((calls + 1))
  tmux_socket=$work/tmux.$calls
  local command
  command=$(printf '%q ' "$host" 0 "$@")
  tmux_ new-session -d -s host -x 80 -y 24 "echo \$\$ >'$work/host.pid'; exec env -u TERM $command >'$work/$log' 2>&1"
  wait_until 100 grep -qs "listening on port" "$log" || fail "the host did not listen"
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$log")
  tmux_ new-session -d -s caller -x 132 -y 43 "TERM=xterm-256color telnet 127.0.0.1 $port; echo CLIENT ENDED; sleep 600"
}

# --- The door's terminal: the client's type and size, a /dev/pts; the
# window resized to 100x30 reaches the door.
cat >terminal_door.sh <<'EOF'
echo "term=$TERM size=$(stty size) tty=$(tty)"
trap 'echo "resized=$(stty size)"' WINCH
while :; do sleep 0.1; done
EOF
start_call host1.log --door sh "$work/terminal_door.sh"
wait_until 100 eval 'screen | grep -qx "term=xterm-256color size=43 132 tty=/dev/pts/[0-9]*"' ||
  fail "the door did not get the client's type and 43 132 on a /dev/pts"
tmux_ resize-window -t caller -x 100 -y 30
wait_until 50 screen_has "resized=30 100" || fail "the resize did not reach the door"
echo "telnet door: $(screen | grep '^term=')"
echo "telnet door: resized to 30 100"

# --- dialog in the middle of 132x43 (its text on row 17 to 26), and Enter
# ends it and the call.
start_call host2.log --door dialog --msgbox hi 10 30
dialog_centred 26
tmux_ send-keys -t caller Enter
wait_until 50 screen_has "CLIENT ENDED" || fail "Enter did not end dialog and the call"
grep -q "door ended, status 0" host2.log || fail "dialog did not end with status 0"
echo "telnet door: dialog centred (row $row, column $column), Enter ended it"

# --- An interactive bash: echo, Enter, Ctrl+C, lines from the left.
start_call host3.log --door bash --norc -i
last_line() { screen | grep -v '^$' | tail -1; }
at_prompt() { last_line | grep -q '[$#] *$'; }
wait_until 100 at_prompt || fail "bash gave no prompt"
tmux_ send-keys -t caller 'echo h""i' Enter
wait_until 50 screen_has "hi" || fail "echo hi did not show hi on a line of its own"
screen | grep -q 'echo h""i' || fail "bash's terminal did not echo the typed line"
wait_until 50 at_prompt || fail "no prompt after echo hi"
tmux_ send-keys -t caller 'sleep 30; echo after' Enter
wait_until 50 eval 'ps -eo args= | grep -qx "sleep 30"' || fail "sleep 30 did not start"
t0=$(now_ms)
tmux_ send-keys -t caller C-c
wait_until 10 at_prompt || fail "Ctrl+C did not interrupt sleep 30 within 1 s"
took=$(($(now_ms) - t0))
tmux_ send-keys -t caller 'echo done''now' Enter
wait_until 30 screen_has "donenow" || fail "bash did not go on after Ctrl+C, or its lines staircase"
screen | grep -qx after && fail "sleep 30 was not interrupted"
tmux_ send-keys -t caller 'exit' Enter
wait_until 50 screen_has "CLIENT ENDED" || fail "exit did not end the call"
echo "telnet door: bash echoed, ran lines, Ctrl+C stopped sleep 30 in $took ms, no staircase"
