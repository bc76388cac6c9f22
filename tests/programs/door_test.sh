#!/bin/bash
# The door example in a real terminal: a tmux pane runs pipehost, which
# starts a door over a pipe pair (pipedoor, or a door that shows each byte
# it gets); keys are typed with send-keys and the pane's screen is read
# back.
#
#   door_test.sh WORKDIR PIPEHOST BYTE_DOOR [WINE_RUN...]
#
# Checks that the greeting comes, that keys come back as their bytes, Ctrl+C,
# Ctrl+Z and Ctrl+\ among them, that the door's arguments arrive as given,
# that Q ends the door and then the host with the door's status, that a
# missing door gives 127, and that killing the door or the host mid-session
# ends the host promptly, without a busy core, with the terminal as it was.
set -u
source "$(dirname "$0")/../lib/common.sh"

work=$1
host=$2
byte_door=$3
shift 3
runner=("$@")

need_tools tmux ps

rm -rf "$work"
mkdir -p "$work"
# A server of our own per session: a new session on a server that is still
# going away would fail.
session=0
tmux_socket=$work/tmux.$session
trap 'tmux_ kill-server 2>/dev/null' EXIT

screen_line_is() { [ "$(tmux_ capture-pane -p | sed -n "$1p")" = "$2" ]; }
ended() { [ -s "$work/ended" ]; }
# The host's standard error holds LINE (Windows writes CR LF).
told() { tr -d '\r' <"$work/errors" | grep -qx -- "$1"; }

# The pane's shell notes the terminal's settings before and after the host.
# Under Wine the terminal keeps its suspend and quit characters even while
# a key is awaited (Wine's console leaves the terminal's signals on), so
# the terminal turns Ctrl+Z and Ctrl+\ into signals before Wine's console
# can see them; sessions that type them give those characters up first, as
# a sysop running doors under Wine must.
#   start_host GREETING|"" [--no-signal-keys] [PIPEHOST ARGUMENTS...]
start_host() {
  local greeting=$1 prepare=":"
  shift
  if [ "${1:-}" = --no-signal-keys ]; then
    shift
    [ ${#runner[@]} -gt 0 ] && prepare="stty susp undef quit undef"
  fi
  rm -f "$work/ended" "$work/before" "$work/after" "$work/shell.pid" "$work/errors"
  local command
  command=$(printf '%q ' "${runner[@]}" "$host" "$@")
  tmux_ kill-server 2>/dev/null
  session=$((session + 1))
  tmux_socket=$work/tmux.$session
  tmux_ new-session -d -x 100 -y 30 \
    "cd '$work' && echo \$\$ >shell.pid && $prepare && stty -g >before && $command 2>errors; echo \"host-exit \$?\" >ended; stty -g >after; sleep 600"
  if [ -n "$greeting" ]; then
    wait_until 300 screen_has "$greeting" || fail "no greeting [$greeting] (session $session)"
  fi
}

check_host_ended_well() {  # [STATUS]
  grep -qx "host-exit ${1:-0}" "$work/ended" || fail "host ended with: $(cat "$work/ended"), expected ${1:-0}"
  wait_until 50 test -s "$work/after" || fail "the shell did not go on after the host"
  cmp -s "$work/before" "$work/after" || fail "terminal settings not restored: $(cat "$work/before") then $(cat "$work/after")"
}

# Types each key (tmux key name) and waits for the lines the door answers,
# from screen line FIRST on: KEY|LINE[,LINE...]
type_keys() {
  local line=$1
  shift
  local c key want
  for c in "$@"; do
    key=${c%%|*}
    tmux_ send-keys "$key"
    IFS=, read -ra want <<<"${c#*|}"
    for w in "${want[@]}"; do
      wait_until 100 screen_line_is "$line" "$w" ||
        fail "key $key: line $line is [$(tmux_ capture-pane -p | sed -n "${line}p")], expected [$w]"
      line=$((line + 1))
    done
    echo "key $key: ${c#*|}"
  done
}

# Programs by the paths the processes show. Wine starts a door apart from
# the host's own process tree, under its Windows name, and the door is given
# by that name.
dir=$(cd "$(dirname "$host")" && pwd)
if [ ${#runner[@]} -gt 0 ]; then
  pipedoor_program=$(windows_path "$dir/pipedoor.exe")
  byte_door_program=$(windows_path "$byte_door")
  missing_program='Z:\nowhere\no-such-door.exe'
else
  pipedoor_program="$dir/pipedoor"
  byte_door_program=$byte_door
  missing_program=/nowhere/no-such-door
fi
pid_of() { ps -eo pid=,args= | P=$1 awk '$2 == ENVIRON["P"] {print $1; exit}'; }
host_program=$host
# Natively the host is the pane's shell's child and the door the host's,
# whatever other tests run the same programs meanwhile.
child_of() { ps -o pid= --ppid "$1" 2>/dev/null | tr -d ' ' | head -1; }
host_of_pane() {
  if [ ${#runner[@]} -gt 0 ]; then pid_of "$host_program"; else child_of "$(cat "$work/shell.pid")"; fi
}
door_of_host() {  # HOST_PID PROGRAM
  if [ ${#runner[@]} -gt 0 ]; then pid_of "$2"; else child_of "$1"; fi
}

# --- pipedoor: keys and Q.
start_host "Press keys to see what they send; Q ends."
type_keys 3 "a|97" "Up|0 72" "F1|0 59" "Enter|13" "Escape|27"
tmux_ send-keys Q
wait_until 100 screen_has "Goodbye." || fail "no goodbye after Q"
wait_until 100 ended || fail "the host did not end after the door"
check_host_ended_well
told "door ended, status 0" || fail "no end told: [$(cat "$work/errors")]"
echo "Q: door and host ended, terminal restored"

# --- pipedoor killed mid-session.
start_host "Press keys to see what they send; Q ends."
host_pid=$(host_of_pane)
[ -n "$host_pid" ] || fail "no host process"
door_pid=$(door_of_host "$host_pid" "$pipedoor_program")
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
if [ ${#runner[@]} -eq 0 ]; then
  check_host_ended_well 137
  told "door killed by signal 9" || fail "no death told: [$(cat "$work/errors")]"
else
  # Wine gives a process killed from outside an exit code, not a signal.
  code=$(sed -n 's/^host-exit //p' "$work/ended")
  check_host_ended_well "$code"
  told "door ended, status $code" || fail "no end told: [$(cat "$work/errors")]"
fi
echo "door killed: host ended, terminal restored"

# --- Any program as the door, started without a shell: its arguments
# arrive as given; the signal keys arrive as bytes; Q ends it with its own
# status, which becomes the host's.
args=(--exit 3 'a b' '' '$HOME' '*' 'x"y' 'back\' 'C:\dir name\')
start_host "door ready" --no-signal-keys -- "$byte_door_program" "${args[@]}"
line=1
for a in "${args[@]}"; do
  screen_line_is "$line" "[$a]" || fail "argument $line arrived as [$(tmux_ capture-pane -p | sed -n "${line}p")], not [$a]"
  line=$((line + 1))
done
echo "arguments: ${#args[@]} as given"
# Natively the door has a terminal of its own, which it set raw, and the
# console's bytes reach it as they are (Up as its escape sequence); under
# Wine it gets the console's keys.
up="0,72"
[ ${#runner[@]} -gt 0 ] || up="27,91,65"
type_keys $((line + 1)) "a|97" "C-c|3" "C-z|26" 'C-\|28' "Up|$up" "Enter|13" "Q|81"
wait_until 100 ended || fail "the host did not end after the door"
check_host_ended_well 3
told "door ended, status 3" || fail "no end told: [$(cat "$work/errors")]"
echo "Q: door ended with status 3, and so did the host"

# --- A terminating signal to the host ends the door too and gives the
# terminal back: each signal and the status a shell sees natively. The
# door lingers after its input has ended: only the host's signal (natively)
# or its job (Windows) ends it in time.
for c in "TERM|143" "HUP|129"; do
  sig=${c%|*}
  start_host "door ready" -- "$byte_door_program" --linger
  host_pid=$(host_of_pane)
  door_pid=$(door_of_host "$host_pid" "$byte_door_program")
  [ -n "$host_pid" ] && [ -n "$door_pid" ] || fail "no host or door process"
  kill -"$sig" "$host_pid"
  wait_until 50 ended || fail "the host did not end on SIG$sig"
  wait_until 50 eval '! kill -0 "$door_pid" 2>/dev/null' || fail "the door outlived the host's SIG$sig"
  [ ${#runner[@]} -gt 0 ] || check_host_ended_well "${c#*|}"
  cmp -s "$work/before" "$work/after" || fail "terminal settings not restored after SIG$sig"
  echo "SIG$sig: host and door ended, terminal restored"
done

# --- A door that cannot start: the program and the reason, status 127.
start_host "" -- "$missing_program" x
wait_until 300 ended || fail "the host did not end"
check_host_ended_well 127
grep -qF "cannot start $missing_program: " "$work/errors" || fail "no reason given: [$(cat "$work/errors")]"
echo "missing door: 127, $(cat "$work/errors")"

# --- Natively, a host without a terminal (a script's) gives the door its
# standard input as it is, here the null device's end: a door that reads
# it sees the end and ends.
if [ ${#runner[@]} -eq 0 ]; then
  status=0
  setsid -w "$host" -- "$byte_door" --exit 5 >"$work/out" 2>"$work/errors" </dev/null || status=$?
  [ "$status" = 5 ] || fail "without a terminal the host ended with $status"
  grep -q "^door ready" "$work/out" || fail "the door did not run without a terminal"
  told "door ended, status 5" || fail "no end told: [$(cat "$work/errors")]"
  echo "no terminal: the door's input ended, and the door"
fi
