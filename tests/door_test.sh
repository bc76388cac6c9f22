#!/bin/bash
# The door example in a real terminal: a tmux pane runs pipehost, which
# starts pipedoor over a pipe pair; keys are typed with send-keys and the
# pane's screen is read back.
#
#   door_test.sh WORKDIR PIPEHOST [WINE_RUN...]
#
# Checks that the greeting comes, that keys come back as their bytes, that
# Q ends the door and then the host, and that killing the door mid-session
# ends the host promptly, without a busy core, with the terminal as it was.
set -u

work=$1
host=$2
shift 2
runner=("$@")

if ! command -v tmux >/dev/null; then
  echo "SKIPPED: tmux is not installed; the door needs a real terminal"
  exit 0
fi

rm -rf "$work"
mkdir -p "$work"
# A server of our own per session: a new session on a server that is still
# going away would fail.
session=0
tmux_() { tmux -S "$work/tmux.$session" "$@"; }
trap 'tmux_ kill-server 2>/dev/null' EXIT

fail() {
  echo "FAILED: $*"
  echo "--- screen"
  tmux_ capture-pane -p 2>/dev/null
  exit 1
}

# Waits until `test` succeeds; a deadline only so that a failure fails
# instead of hanging the suite.
wait_until() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
screen_has() { tmux_ capture-pane -p | grep -qx -- "$1"; }
screen_line_is() { [ "$(tmux_ capture-pane -p | sed -n "$1p")" = "$2" ]; }
ended() { [ -s "$work/ended" ]; }

# The pane's shell notes the terminal's settings before and after the host.
start_host() {
  rm -f "$work/ended" "$work/before" "$work/after" "$work/shell.pid"
  local command
  command=$(printf '%q ' "${runner[@]}" "$host")
  tmux_ kill-server 2>/dev/null
  session=$((session + 1))
  tmux_ new-session -d -x 100 -y 30 \
    "cd '$work' && echo \$\$ >shell.pid && stty -g >before && $command; echo \"host-exit \$?\" >ended; stty -g >after; sleep 600"
  wait_until 300 screen_has "Press keys to see what they send; Q ends." || fail "no greeting (session $session)"
}

check_host_ended_well() {
  grep -qx "host-exit 0" "$work/ended" || fail "host ended with: $(cat "$work/ended")"
  wait_until 50 test -s "$work/after" || fail "the shell did not go on after the host"
  cmp -s "$work/before" "$work/after" || fail "terminal settings not restored: $(cat "$work/before") then $(cat "$work/after")"
}

# --- Keys and Q. Each key (tmux key name) and the line the door answers.
cases=(
  "a|97"
  "Up|0 72"
  "F1|0 59"
  "Enter|13"
  "Escape|27"
)
start_host
line=3
for c in "${cases[@]}"; do
  key=${c%%|*}
  want=${c#*|}
  tmux_ send-keys "$key"
  wait_until 100 screen_line_is "$line" "$want" ||
    fail "key $key: line $line is [$(tmux_ capture-pane -p | sed -n "${line}p")], expected [$want]"
  echo "key $key: $want"
  line=$((line + 1))
done
tmux_ send-keys Q
wait_until 100 screen_has "Goodbye." || fail "no goodbye after Q"
wait_until 100 ended || fail "the host did not end after the door"
check_host_ended_well
echo "Q: door and host ended, terminal restored"

# --- The door killed mid-session.
start_host
shell=$(cat "$work/shell.pid")
host_pid=$(ps -o pid= --ppid "$shell" | tr -d ' ' | head -1)
[ -n "$host_pid" ] || fail "no host process under the pane's shell"
# The door by its program's path: Wine starts it apart from the host's own
# process tree, under its Windows name.
dir=$(cd "$(dirname "$host")" && pwd)
if [ ${#runner[@]} -gt 0 ]; then
  door_program="Z:${dir//\//\\}\\pipedoor.exe"
else
  door_program="$dir/pipedoor"
fi
door_pid=$(ps -eo pid=,args= | P=$door_program awk '$2 == ENVIRON["P"] {print $1; exit}')
[ -n "$door_pid" ] || fail "no door process under the host"

# Idle, neither side may keep a core busy: at most a fifth of one.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)
before=$(( $(ticks "$host_pid") + $(ticks "$door_pid") ))
sleep 1
after=$(( $(ticks "$host_pid") + $(ticks "$door_pid") ))
[ $((after - before)) -le $((hz / 5)) ] || fail "idle host and door used $((after - before)) of $hz ticks in a second"
echo "idle: $((after - before)) of $hz ticks in a second"

kill -KILL "$door_pid"
wait_until 50 ended || fail "the host did not end within 5 s of the door's death"
check_host_ended_well
echo "door killed: host ended, terminal restored"
