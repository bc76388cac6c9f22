#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, Debian's clang) and runs each
# on its seed corpus from fuzz/corpus, with AddressSanitizer and
# UndefinedBehaviorSanitizer. New inputs gather in build/fuzz/corpus, not in
# the repository; a finding is kept in build/fuzz/findings and fails the run.
#
#   scripts/fuzz.sh                    every target for about a minute
#   scripts/fuzz.sh -t SECONDS [TARGET...]
#   scripts/fuzz.sh -r RUNS [TARGET...]   a fixed number of executions
#
# Prints, per target: executions, executions per second, corpus size.
set -uo pipefail
source "$(dirname "$0")/setup.sh"
cd "$ROOT"

limit=(-max_total_time="${FUZZ_SECONDS:-60}")
while getopts "t:r:" opt; do
  case $opt in
    t) limit=(-max_total_time="$OPTARG") ;;
    r) limit=(-runs="$OPTARG") ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

# Longest input per target: argument vectors and key streams stay short,
# scripts for a line need room for a few hundred bytes and answers; the
# relay's caller sends its bytes up to 64 times over, from up to 4 KB.
declare -A max_len=([arguments_fuzz]=256 [keys_fuzz]=128 [relay_fuzz]=4096)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz/corpus/*/)
targets=("${targets[@]%/}")
targets=("${targets[@]##*/}")

need_native || exit 1
need_fuzz || exit 1
cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$(nproc)" >/dev/null ||
  { echo "fuzz: build failed" >&2; exit 1; }

out=build/fuzz
mkdir -p "$out/findings" "$out/logs"
run_one() {
  local t=$1
  mkdir -p "$out/corpus/$t"
  "$out/bin/$t" "${limit[@]}" -max_len="${max_len[$t]:-512}" -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t-" "$out/corpus/$t" "fuzz/corpus/$t" >"$out/logs/$t.log" 2>&1
  local status=$?
  local runs rate size
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/logs/$t.log")
  size=$(find "$out/corpus/$t" -type f | wc -l)
  if [ $status -ne 0 ]; then
    echo "$t: FINDING (status $status), see $out/logs/$t.log and $out/findings/"
    grep -m 5 -E 'ERROR|SUMMARY|abort|deadly' "$out/logs/$t.log"
    return 1
  fi
  echo "$t: ${runs:-?} executions, ${rate:-?} per second, corpus $size inputs, no finding"
}

# As many targets at once as there are cores, in batches.
failed=0
batch=()
flush() {
  local p
  for p in "${batch[@]}"; do wait "$p" || failed=1; done
  batch=()
}
for t in "${targets[@]}"; do
  [ -x "$out/bin/$t" ] || { echo "fuzz: no target $t" >&2; failed=1; continue; }
  run_one "$t" &
  batch+=($!)
  [ ${#batch[@]} -lt "$(nproc)" ] || flush
done
flush
exit $failed
