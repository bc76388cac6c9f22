#!/bin/bash
# Runs a Windows program of this build under Wine, in the build's own Wine
# prefix, so that tests never touch a user's ~/.wine.
#
#   wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
#   wine-run.sh PREFIX --init     only create the prefix
#
# The first start of a prefix takes Wine many seconds; parallel tests wait
# under a lock for one start instead of racing to create it.
set -euo pipefail

prefix=$1
shift

WINEPREFIX=$prefix
# 32-bit only: Debian's wine32 has no 64-bit loader beside it here.
WINEARCH=win32
WINEDEBUG=-all
# No Mono or Gecko download prompts, no desktop menu entries: quiet, offline.
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The console's code page comes from the locale (LC_ALL first, as the C
# library reads it): the C locale is US English to Wine, whose console code
# page is 437, the PC console's, so that a board's screens draw the same as
# natively; ru_RU, for one, would give 866. UTF-8, so that Wine's console
# speaks UTF-8 to the terminal, as it does to tmux.
LC_ALL=C.UTF-8
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES LC_ALL

# Wine's server would quit as soon as each test program ends, and start
# again, for seconds, with the next; kept for a while, it serves a whole
# suite and then goes by itself. A new server starts the prefix's services
# here, with no output attached: services started by the program would
# inherit its standard error and hold a caller's pipe open after it ends.
mkdir -p "$prefix"
(
  flock 9
  if [ ! -f "$prefix/.initialised" ]; then
    wineboot -i >/dev/null 2>&1 </dev/null 9>&-
    touch "$prefix/.initialised"
  fi
  # The lock's descriptor stays here: a server or service holding it would
  # keep every later start waiting.
  if wineserver -p15 >/dev/null 2>&1 </dev/null 9>&-; then
    wineboot >/dev/null 2>&1 </dev/null 9>&- || true
  fi
) 9>"$prefix.lock"

if [ "$1" = --init ]; then
  exit 0
fi

# A program that finds no server starts one itself, with wineboot and the
# services, and they keep its standard error for as long as the server
# lives: while the rest of a suite keeps it alive, CTest would wait for the
# end of that test's output. A server can be gone after the check above (it
# quit just then after its idle time, or it crashed), so, unless it is a
# terminal, the program's standard error goes into a file that is passed on
# when the program ends. The program dies with this script, which is what
# CTest kills when a test runs out of time.
run() {
  # GoogleTest's listing comes through the C runtime's text mode as CR LF
  # lines, and CMake's test discovery reads it as LF lines: it would take
  # the CR into the suite names. Only the listing is changed; everything
  # else a program writes passes unchanged, as the line-feed tests need.
  for arg in "$@"; do
    if [ "$arg" = --gtest_list_tests ]; then
      setpriv --pdeathsig KILL wine "$@" | tr -d '\r'
      return
    fi
  done
  setpriv --pdeathsig KILL wine "$@"
}

if [ -t 2 ]; then
  run "$@"
  exit
fi
errors=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'cat "$errors" >&2; rm -f "$errors"' EXIT
status=0
run "$@" 2>"$errors" || status=$?
exit "$status"
