#!/usr/bin/env bash
# Builds and runs every test suite: native, sanitizers (AddressSanitizer and
# UndefinedBehaviorSanitizer), ThreadSanitizer over the tests labelled
# "threads" (more than one thread on a line), and the 32-bit Windows build
# under Wine.
# Installs what the machine lacks. Suites can be named to run only those;
# "fuzz" runs every fuzz target for about a minute (scripts/fuzz.sh), and
# .ci/run adds it to the others:
#   scripts/test.sh native sanitize tsan windows fuzz
set -uo pipefail
source "$(dirname "$0")/setup.sh"
cd "$ROOT"

suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(native sanitize tsan windows)

need_native tests || exit 1
for s in "${suites[@]}"; do
  [ "$s" = windows ] && { need_windows || exit 1; }
done

# COMM_JOBS bounds the parallel jobs on a shared machine (default: one per core).
jobs=${COMM_JOBS:-$(nproc)}
failed=()
for s in "${suites[@]}"; do
  echo "=== $s ==="
  if [ "$s" = fuzz ]; then
    "$ROOT/scripts/fuzz.sh" || failed+=("$s")
  elif cmake --preset "$s" >/dev/null &&
     cmake --build --preset "$s" -j "$jobs" >/dev/null; then
    ctest --preset "$s" -j "$jobs" || failed+=("$s")
  else
    echo "$s: build failed" >&2
    cmake --build --preset "$s" -j 1 2>&1 | grep -E 'error|Error' | head -20 >&2
    failed+=("$s")
  fi
done

# One closing line over every suite, whatever each runner printed last.
echo "suites: $(( ${#suites[@]} - ${#failed[@]} )) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed suites: ${failed[*]}" >&2
  exit 1
fi
