#!/bin/bash
# What a person sees of a board's screen: tests/helpers/console_screen.cpp in a tmux
# pane, natively or under Wine, draws code page 437 box drawing, shades and
# accented letters, and must show them as the PC console does; typed é and
# ╔ must arrive as their code page 437 bytes, 130 and 201.
#
#   console_screen_test.sh WORKDIR PROGRAM [WINE_RUN...]
set -u
source "$(dirname "$0")/../lib/common.sh"

work=$1
program=$2
shift 2
runner=("$@")

need_tools tmux
fresh_work "$work"
# A UTF-8 terminal: tmux's own locale and the program's.
export LC_ALL=C.UTF-8
unset LANG LC_CTYPE
tmux_utf8=1
trap 'tmux_ kill-server 2>/dev/null' EXIT

command=$(printf '%q ' "${runner[@]}" "$program")
tmux_ new-session -d -x 80 -y 24 -c "$work" "$command; echo \$? >status.txt; sleep 60" ||
  fail "tmux could not start a session"

expected=$'╔══════════╗\n║ Tarn BBS ║\n╚══════════╝\n░▒▓█ éüÇñ αß±'
# Deadlines only so that a program that never comes up fails the test.
for _ in $(seq 600); do
  [ "$(tmux_ capture-pane -p | head -4)" = "$expected" ] && break
  sleep 0.1
done
[ "$(tmux_ capture-pane -p | head -4)" = "$expected" ] || fail "the screen is not the one drawn"
echo "screen as drawn:"
tmux_ capture-pane -p | head -4

tmux_ send-keys é
for _ in $(seq 600); do tmux_ capture-pane -p | grep -q "^key " && break; sleep 0.1; done
tmux_ capture-pane -p | grep -qx "key 130" || fail "é did not arrive as 130"
tmux_ send-keys ╔
for _ in $(seq 600); do [ -s "$work/status.txt" ] && break; sleep 0.1; done
tmux_ capture-pane -p | grep -qx "key 201" || fail "╔ did not arrive as 201"
[ "$(cat "$work/status.txt" 2>/dev/null)" = 0 ] || fail "the program exited with [$(cat "$work/status.txt" 2>/dev/null)]"
echo "é gave 130, ╔ gave 201"
