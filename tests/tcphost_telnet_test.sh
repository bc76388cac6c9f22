#!/usr/bin/env bash
# tcphost with a real telnet client (inetutils telnet) in a tmux pane, as a
# caller sees it: the client goes to character mode (a key shows without
# Enter), keys are not echoed twice, Enter arrives as 13 alone, Up as 0 72,
# lines end where they should, and Q ends the call and the client.
#
#   tcphost_telnet_test.sh WORKDIR TCPHOST
set -uo pipefail
work=$1
host=$2

for tool in tmux telnet; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (scripts/setup.sh installs it)"
    exit 0
  fi
done

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
tmux_() { tmux -S "$work/tmux" "$@"; }
host_pid=
cleanup() {
  tmux_ kill-server 2>/dev/null
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- screen"
  tmux_ capture-pane -p 2>/dev/null
  echo "--- host.log"
  cat host.log
  exit 1
}

wait_until() {  # TENTHS COMMAND...
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
screen() { tmux_ capture-pane -p; }
screen_has() { screen | grep -qx -- "$1"; }
# The pane's lines after the greeting, blank ones left out.
after_greeting() { screen | sed -n '/Q ends\.$/,$p' | sed 1d | grep -v '^$'; }
keys_shown_are() { [ "$(after_greeting | tr '\n' '|')" = "$1" ]; }

"$host" 0 >host.log 2>&1 &
host_pid=$!
wait_until 100 grep -q "listening on port" host.log || fail "the host did not listen"
port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' host.log)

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
