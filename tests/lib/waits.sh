# Waits shared by the shell tests, sourced by them. Each looks every 10 ms
# and gives up after wait_seconds (10 unless the test sets it), answering 1.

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
