# What the shell tests share, sourced by them: the tools a test needs, its
# own fresh working folder, the processes it started (killed when it ends),
# and waits that give up after a bound, answering 1: wait_for, wait_count
# and wait_gone look every 10 ms for wait_seconds (10 unless the test sets
# it), wait_until every tenth of a second for the tenths it is given.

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
