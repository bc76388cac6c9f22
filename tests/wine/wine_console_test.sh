#!/bin/bash
# The console transport on Wine's console in a real terminal: a tmux pane
# runs tests/helpers/wine_console_child.cpp under Wine and the keys are typed into it
# with send-keys.
#
#   wine_console_test.sh keys|stdout WORKDIR CHILD WINE_RUN...
#
# Wine 8 feeds a console program's input buffer (PeekConsoleInputA,
# ReadConsoleInputA) from the Unix terminal only when it starts the program
# from one with its standard output on that terminal: then it runs its
# conhost in Unix mode (conhost.exe --unix), which turns the terminal's key
# sequences into key events. Started with standard output redirected, the
# program gets a console that no terminal feeds. So the keys run with the
# pane as the terminal, and the line-feed check, which needs the exact
# bytes, runs apart with standard output in a file.
set -u
source "$(dirname "$0")/../lib/common.sh"

mode=$1
work=$2
child=$3
shift 3
wine_run=("$@")

fail_files=(results.txt)

# Waits for a line matching `pattern` in the results; a deadline only so
# that a dead child fails the test instead of hanging it.
wait_result() { wait_until 600 grep -q -- "$1" "$work/results.txt" 2>/dev/null; }

fresh_work "$work"

if [ "$mode" = stdout ]; then
  # SendBytes of A, line feed, B: the C runtime's text mode puts CR LF.
  (cd "$work" && "${wine_run[@]}" "$child" results.txt send >stdout.bin </dev/null) ||
    fail "child exited with $?"
  grep -q "^step 1: sent" "$work/results.txt" || fail "child did not send"
  got=$(od -An -tu1 "$work/stdout.bin" | tr -s ' \n' ' ' | sed 's/^ //;s/ $//')
  [ "$got" = "65 13 10 66" ] || fail "standard output held [$got], expected [65 13 10 66]"
  echo "standard output: $got"
  exit 0
fi

# Wine's console needs a real terminal.
need_tools tmux

# Each step of the child, the keys typed for it (tmux key names) and what
# the transport must answer.
cases=(
  "quiet||quiet"
  "key|a|1 97 0"
  "key|Up|1 0 0 72 0"
  "key|F1|1 0 0 59 0"
  "key|Enter|1 13 0"
  "key|Escape|1 27 0"
  "key|BTab|1 9 0"
  "key|M-a|1 97 0"
  "vtwait|Up|0 72 | during 0 | after 1"
  "wait|C-c|3"
  "readbytes:3|x y z|3 120 121 122"
  "readbytes:0||0"
  "events||0 0 | 0 58 | 0 72 | 0 28 | 13 | 0 53 | 0 76 | 97 97 97 | 0 75 0 75 | 0"
  "hold|q|113"
)

# A Ctrl+C that wins the race with the key reader's switch of the input
# mode is the console's; the child says so, and it is pressed again.
press_ctrl_c() {
  local n=$1 before
  for _attempt in 1 2 3; do
    before=$(grep -c "^step $n ctrl-c outside" "$work/results.txt")
    tmux_ send-keys C-c
    for _ in $(seq 600); do
      grep -q "^step $n: " "$work/results.txt" && return 0
      [ "$(grep -c "^step $n ctrl-c outside" "$work/results.txt")" -gt "$before" ] && break
      sleep 0.1
    done
  done
}

# True once the terminal neither echoes nor waits for whole lines.
terminal_quiet() { stty -F "$1" -a | grep -qw -- -echo && stty -F "$1" -a | grep -qw -- -icanon; }

steps=()
for c in "${cases[@]}"; do steps+=("${c%%|*}"); done

trap 'tmux_ kill-server 2>/dev/null' EXIT

command=$(printf '%q ' "${wine_run[@]}" "$child" results.txt "${steps[@]}")
tmux_ new-session -d -x 80 -y 24 -c "$work" "$command; echo \$? >status.txt" ||
  fail "tmux could not start a session"

n=0
for c in "${cases[@]}"; do
  n=$((n + 1))
  IFS='|' read -r step keys expected <<<"$c"
  wait_result "^step $n waiting" || fail "step $n ($step) never started"
  if [ "$step" = hold ]; then
    # Nothing typed so far was echoed: the screen shows no text at all.
    screen=$(tmux_ capture-pane -p | tr -d ' \n')
    [ -z "$screen" ] || fail "the console showed [$screen]"
  fi
  if [ "$step" = quiet ]; then
    # Wine's console leaves the Unix terminal echoing until the program's
    # first look at its input, and takes it a little after that look: the
    # transport looks as it is made, so the terminal stops echoing with no
    # key test yet. Until then a key typed would show on the screen.
    tty=$(tmux_ display -p '#{pane_tty}')
    wait_until 90 terminal_quiet "$tty" ||
      fail "step $n: the terminal still echoes keys [$(stty -F "$tty" -a | grep -ow -- '-\?echo\|-\?icanon' | tr '\n' ' ')]"
    touch "$work/go"
  fi
  if [ "$step" = vtwait ]; then
    wait_result "^step $n in the wait" || fail "step $n ($step): the key reader's wait was never seen"
  fi
  if [ "$keys" = C-c ]; then
    press_ctrl_c "$n"
  elif [ -n "$keys" ]; then
    # shellcheck disable=SC2086  # the keys are separate tmux key names
    tmux_ send-keys $keys
  fi
  wait_result "^step $n: " || fail "step $n ($step, keys [$keys]) gave no answer"
  got=$(grep "^step $n: " "$work/results.txt" | head -1 | sed "s/^step $n: //")
  [ "$got" = "$expected" ] || fail "step $n ($step, keys [$keys]): got [$got], expected [$expected]"
  echo "step $n $step [$keys]: $got"
done

wait_result "^done" || fail "child did not finish"
for _ in $(seq 100); do [ -s "$work/status.txt" ] && break; sleep 0.1; done
[ "$(cat "$work/status.txt" 2>/dev/null)" = 0 ] || fail "child exited with [$(cat "$work/status.txt" 2>/dev/null)]"
echo "all keys as expected"
