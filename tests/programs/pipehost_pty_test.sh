#!/usr/bin/env bash
# pipehost's door as a caller gets it, natively: on a terminal (a tmux pane
# of 132x43) the door has a pseudo-terminal of its own of the pane's size
# and type, which follows the pane's resize, and the made environment; the
# host waits for the door, not for what it left running; a door that
# ignores HUP and TERM does not outlive the closed console; TERM to the host
# ends the door and the host as signalled, the terminal as it was. ZMODEM
# (lrzsz) both ways through socat's pty, 200 KB with equal checksums; and
# without a terminal the door's input is the host's, as it is. And
# --version of pipehost and pipedoor.
#
#   pipehost_pty_test.sh WORKDIR PIPEHOST
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"
work=$1
host=$2

need_tools tmux ps socat sz rz

fresh_work "$work"
trap 'tmux_ kill-server 2>/dev/null; kill_started -9' EXIT
fail_files=(errors)

# --version of both programs, as every program gives it.
for program in pipehost pipedoor; do
  out=$("$(dirname "$host")/$program" --version 2>&1) || fail "$program --version: status $?"
  grep -qE "^$program \(comm\) [0-9]" <<<"$out" || fail "$program --version: $out"
done

# How long a call's end may take: the relay's grace before TERM (2 s) and
# before KILL (5 s more), and slack: the relay first gives the door a
# quarter of a second, and on a loaded two-core machine the closed console
# is noticed, and ps has looked at every process, up to 3 s late (seen).
grace_s=2
kill_s=5
slack_s=5

starts=0
# The pane's shell notes the terminal's settings before and after the host.
start_host() {  # PIPEHOST_ARGUMENTS...
  rm -f ended before after errors shell.pid
  # A server of its own per start: a new session on a server that is still
  # going away would fail.
  tmux_ kill-server 2>/dev/null
  starts=$((starts + 1))
  tmux_socket=$work/tmux.$starts
  local command
  command=$(printf '%q ' "$host" "$@")
  tmux_ new-session -d -x 132 -y 43 \
    "cd '$work' && echo \$\$ >shell.pid && stty -g >before && HOST_SECRET=hidden $command 2>errors; echo \"host-exit \$?\" >ended; stty -g >after; sleep 600"
}
ended() { [ -s ended ]; }
# The host is the pane's shell's child, whatever other tests run meanwhile.
host_pid() { ps -o pid= --ppid "$(cat shell.pid)" | tr -d ' ' | head -1; }
none_left() { ! ps -eo args= | grep -qx -- "$1"; }
check_restored() {
  wait_until 50 test -s after || fail "the shell did not go on after the host"
  cmp -s before after || fail "terminal settings not restored: $(cat before) then $(cat after)"
}

# --- The door's terminal: the pane's size and type, a /dev/pts, the made
# environment; a resized pane resizes it (SIGWINCH); TERM to the host ends
# the door and then the host, as signalled.
start_host -- sh -c 'trap "stty size" WINCH; tty; stty size; echo "term=$TERM"; env | sort; echo ready; while :; do sleep 0.1; done'
wait_until 50 screen_has ready || fail "the door did not start"
# The pane's type, or the name terminfo knows for it, as the host gives it.
pane_term=$(tmux_ show-options -gv default-terminal)
while [ -n "$pane_term" ] && ! infocmp "$pane_term" >/dev/null 2>&1; do
  case $pane_term in *-*) pane_term=${pane_term%-*} ;; *) pane_term=ansi ;; esac
done
screen_has '/dev/pts/[0-9]*' || fail "the door's terminal is no pseudo-terminal"
screen_has '43 132' || fail "the door's terminal is not the pane's 132x43"
screen_has "term=$pane_term" || fail "TERM is not the pane's $pane_term"
screen_has "COLUMNS=132" && screen_has "LINES=43" || fail "COLUMNS and LINES are not 132 and 43"
screen_has "DOOR_PROTOCOL=console" || fail "no DOOR_PROTOCOL=console"
tmux_ capture-pane -p | grep -q HOST_SECRET && fail "a host variable reached the door"
tmux_ resize-window -x 100 -y 30
wait_until 30 screen_has '30 100' || fail "the resized pane did not resize the door's terminal"
pid=$(host_pid)
[ -n "$pid" ] || fail "no host process"
t0=$(now_ms)
kill -TERM "$pid"
wait_until 30 ended || fail "the host did not end within 3 s of TERM"
grep -qx "host-exit 143" ended || fail "the host ended with $(cat ended), not 143"
check_restored
echo "terminal: 43 132, TERM=$pane_term, resized to 30 100; TERM ended door and host in $(($(now_ms) - t0)) ms"

# --- The host waits for the door, not for what it left running, and ends
# that too.
t0=$(now_ms)
start_host -- sh -c 'sleep 3007 & echo hi'
wait_until $(((grace_s + 1) * 10)) ended || fail "the host did not end within the grace after its door"
took=$(($(now_ms) - t0))
grep -qx "host-exit 0" ended || fail "the host ended with $(cat ended)"
grep -qx "door ended, status 0" errors || fail "the door's end was not told"
none_left "sleep 3007" || fail "what the door left running outlived the host"
check_restored
echo "sleep 30 & echo hi: the host ended after $took ms, nothing left"

# --- A door that ignores HUP and TERM does not outlive the closed console.
start_host -- sh -c 'trap "" HUP TERM; echo ready; sleep 3008'
wait_until 50 screen_has ready || fail "the door did not start"
t0=$(now_ms)
tmux_ kill-server
wait_until $(((grace_s + kill_s + slack_s) * 10)) none_left "sleep 3008" ||
  fail "a door ignoring HUP and TERM outlived the closed console by $((grace_s + kill_s + slack_s)) s"
echo "closed console: a door ignoring HUP and TERM gone after $(($(now_ms) - t0)) ms"

# --- ZMODEM through the host on a terminal, as the documentation shows:
# socat gives it a pty as its controlling terminal, with rz or sz on the
# other side.
mkdir -p down up
head -c 200000 /dev/urandom >file.bin
(cd down && timeout 30 socat EXEC:"$host -- sz -b ../file.bin",pty,setsid,ctty EXEC:'rz -b' 2>../zmodem.err) ||
  fail "the download through the host failed"
cmp -s file.bin down/file.bin || fail "the download's checksum differs"
(cd up && timeout 30 socat EXEC:"$host -- rz -b",pty,setsid,ctty EXEC:'sz -b ../file.bin' 2>../zmodem.err) ||
  fail "the upload through the host failed"
cmp -s file.bin up/file.bin || fail "the upload's checksum differs"
echo "ZMODEM: 200 KB down and up through pipehost on a pty, equal checksums"

# --- Without a terminal the door gets the host's input as it is, on pipes,
# and the host still waits for the door only.
[ "$(printf 'abc\r\n' | "$host" -- wc -c 2>errors)" = 5 ] || fail "the door did not get the input as it was"
t0=$(now_ms)
[ "$("$host" -- sh -c 'sleep 3009 & echo hi' </dev/null 2>errors)" = hi ] || fail "the door's output did not come"
[ $(($(now_ms) - t0)) -lt $((grace_s * 1000 + 1000)) ] || fail "the host waited for what its door left running"
none_left "sleep 3009" || fail "what the door left running outlived the host"
echo "no terminal: input as it is, the host ended with its door"
