# What the shell tests share, sourced by every one of them: the tools a
# test needs, its own fresh working folder, the processes it started
# (killed when it ends), how it fails, its own tmux server, TCP callers,
# Windows paths under Wine, and waits that give up after a bound,
# answering 1: wait_for, wait_count and wait_gone look every 10 ms for
# wait_seconds (10 unless the test sets it), wait_until every tenth of a
# second for the tenths it is given.
#
# A test sets `work` to its folder before it uses tmux_ or fail.

# need_tools TOOL...: a test that lacks one says so and is skipped.
need_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIPPED: $tool is not installed (scripts/setup.sh installs it)"
      exit 0
    fi
  done
}

# fresh_work DIR: an empty DIR, and the test in it.
fresh_work() {
  rm -rf "$1"
  mkdir -p "$1"
  cd "$1" || exit 1
}

# Processes the test started; kill_started ends them all (KILL with -9).
started=()
kill_started() {
  local p
  for p in "${started[@]}"; do kill "$@" "$p" 2>/dev/null; done
  wait 2>/dev/null
}

wait_seconds=${wait_seconds:-10}

# wait_for FILE TEXT [COUNT]: until FILE holds TEXT on COUNT lines (1).
wait_for() {
  local count=${3:-1}
  for _ in $(seq $((wait_seconds * 100))); do
    [ "$(grep -caF -- "$2" "$1" 2>/dev/null)" -ge "$count" ] && return 0
    sleep 0.01
  done
  return 1
}

# wait_count FILE TEXT COUNT: the same, with the count required.
wait_count() { wait_for "$1" "$2" "$3"; }

# wait_gone PID [TENTHS]: until the process has ended, within TENTHS of a
# second if given; a child of this shell is reaped, its status in $status.
wait_gone() {
  local tries=$((${2:-$((wait_seconds * 10))} * 10))
  for _ in $(seq "$tries"); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1" 2>/dev/null
      status=$?
      return 0
    fi
    sleep 0.01
  done
  return 1
}

now_ms() { date +%s%3N; }

# wait_until TENTHS COMMAND...: until COMMAND succeeds, looking every tenth
# of a second; the bound only makes a failure fail instead of hanging.
wait_until() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# text_at TEXT <SCREEN: "ROW COLUMN" (from 1) where TEXT, with a space
# either side, first stands on a captured screen; nothing when it does not.
text_at() { awk -v t=" $1 " '{ c = index($0, t); if (c > 0) { print NR, c; exit } }'; }

# tmux_ ARGUMENTS...: tmux on a server of the test's own, so that tests
# running at once never meet: its socket is tmux_socket, the test folder's
# tmux.sock unless the test names another. tmux_utf8=1 makes tmux take the
# terminal as UTF-8 (-u).
tmux_() { tmux ${tmux_utf8:+-u} -S "${tmux_socket:-$work/tmux.sock}" "$@"; }

# screen: the pane's screen as text (tmux_pane names the pane, the
# session's current one unless it is set); screen_has LINE: whether one of
# its lines is exactly LINE.
screen() { tmux_ capture-pane -p ${tmux_pane:+-t "$tmux_pane"}; }
screen_has() { screen | grep -qx -- "$1"; }

# keys_shown_are "K1|K2|...": whether the engine's key screen ("... Q
# ends." then a line a key) shows exactly these keys, blank lines left out.
after_greeting() { screen | sed -n '/Q ends\.$/,$p' | sed 1d | grep -v '^$'; }
keys_shown_are() { [ "$(after_greeting | tr '\n' '|')" = "$1" ]; }

# dialog_centred LAST_ROW: waits for dialog's box (--msgbox hi 10 30) and
# fails unless its text stands in the middle of a 132x43 caller's screen:
# rows 15 to LAST_ROW, columns 45 to 60. The place is left in row and
# column.
dialog_drawn() { [ -n "$(screen | text_at hi)" ]; }
dialog_centred() {
  wait_until 100 dialog_drawn || fail "dialog drew no box"
  read -r row column < <(screen | text_at hi)
  [ "$row" -ge 15 ] && [ "$row" -le "$1" ] && [ "$column" -ge 45 ] && [ "$column" -le 60 ] ||
    fail "dialog's text is at row $row column $column, not in the middle of 43x132"
}

# fail WHAT...: the test fails. It says what, then shows what there is to
# look at: the tmux pane, when the test has a server, and each file that
# the globs in fail_files name (relative to the test's folder), through
# show_file (cat unless the test defines its own). fail_case names the
# case in the first line when a script runs several.
fail_files=()
show_file() { cat "$1"; }
fail() {
  echo "FAILED${fail_case:+ ($fail_case)}: $*"
  if [ -S "${tmux_socket:-${work:-.}/tmux.sock}" ]; then
    echo "--- screen"
    tmux_ capture-pane -p 2>/dev/null
  fi
  local pattern f
  for pattern in "${fail_files[@]}"; do
    for f in $pattern; do
      [ -f "$f" ] && { echo "--- $f"; show_file "$f"; }
    done
  done
  exit 1
}

# TCP callers, for the host tests: call N [SOCAT_ADDRESS_OPTIONS] starts
# caller N on 127.0.0.1:$port (the test sets port); its keys go in through
# the fifo callerN.in and what it is sent lands in callerN.out. key N TEXT
# sends TEXT as it is; send N FORMAT sends what printf makes of FORMAT
# (escapes such as \377 for bytes); hang_up N closes its keys and ends it.
declare -A keys_fd caller_pid
call() {
  local n=$1 options=${2:-}
  mkfifo "caller$n.in"
  socat -t 0.2 STDIO "TCP:127.0.0.1:$port$options" <"caller$n.in" >"caller$n.out" 2>&1 &
  caller_pid[$n]=$!
  started+=("$!")
  local fd
  exec {fd}>"caller$n.in"
  keys_fd[$n]=$fd
}
key() { printf '%s' "$2" >&"${keys_fd[$1]}"; }
# shellcheck disable=SC2059 # the format is the point
send() { printf "$2" >&"${keys_fd[$1]}"; }
hang_up() {
  eval "exec ${keys_fd[$1]}>&-"
  kill "${caller_pid[$1]}" 2>/dev/null
}

# windows_path FILE: FILE as a Windows program under Wine names it, on the
# drive Wine maps to the Unix root (Z:\...).
windows_path() {
  local d
  d=$(cd "$(dirname "$1")" && pwd)
  echo "Z:${d//\//\\}\\$(basename "$1")"
}

# free_port: a TCP port below the ephemeral range (a test's own client
# sockets may hold one inside it), free now; listening_on PORT: whether
# something listens there. Both ask ss (need_tools ss).
free_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 12000))
    listening_on "$p" || { echo "$p"; return 0; }
  done
  return 1
}
listening_on() { ss -Hltn "sport = :$1" | grep -q .; }
