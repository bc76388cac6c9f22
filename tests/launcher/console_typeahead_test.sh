#!/bin/bash
# Keys typed for the board and not read when the session ends must not run
# in the shell: localcon in a tmux pane, then the shell's own read, with Q
# and a command line typed at once, more than the console reads ahead.
#
#   console_typeahead_test.sh WORKDIR LOCALCON
set -u
source "$(dirname "$0")/../lib/common.sh"

work=$1
localcon=$2

need_tools tmux
fresh_work "$work"
trap 'tmux_ kill-server 2>/dev/null' EXIT
command="$(printf '%q' "$localcon") /LINE 1; read -r -t 20 line; echo \"shell read [\$line]\" >shell.txt; sleep 60"
tmux_ new-session -d -x 80 -y 24 -c "$work" "bash -c $(printf '%q' "$command")" || fail "tmux could not start a session"
for _ in $(seq 600); do tmux_ capture-pane -p | grep -q "Press keys" && break; sleep 0.1; done
tmux_ capture-pane -p | grep -q "Press keys" || fail "localcon did not greet"
tmux_ send-keys -l "qecho typed for the board; echo typed for the board; "
for _ in $(seq 600); do tmux_ capture-pane -p | grep -q "Goodbye" && break; sleep 0.1; done
# What the shell reads now is what is typed now, and nothing before it.
tmux_ send-keys -l "after"
tmux_ send-keys Enter
for _ in $(seq 600); do [ -s "$work/shell.txt" ] && break; sleep 0.1; done
[ "$(cat "$work/shell.txt" 2>/dev/null)" = "shell read [after]" ] || fail "the shell got [$(cat "$work/shell.txt" 2>/dev/null)]"
echo "the shell read nothing of what was typed ahead"
