#!/usr/bin/env bash
# tcphost --web: the server's bounds against a hostile caller on plain
# sockets (web_bounds.mjs), and the page in a real browser (web_browser.mjs:
# headless Chromium through playwright-core): greeting, keys, the board's
# screen, a door's terminal and its resizes, 16 pages at once.
#
#   web_test.sh bounds|browser WORKDIR TCPHOST SCREEN_ENGINE_FOLDER  natively
#   web_test.sh bounds|browser WORKDIR TCPHOST - WINE_RUN...          under Wine
#
# Under Wine the nodes are no children of the host's process, so their
# size is not looked at; the board screen's engine is a library of the
# native build's (LD_LIBRARY_PATH), and Windows doors keep pipes (no pty to
# size): those cases are left out there, and say so.
set -uo pipefail
source "$(dirname "$0")/../lib/common.sh"
kind=$1
work=$2
host=$3
screen_engine=$4
runner=("${@:5}")
here=$(cd "$(dirname "$0")" && pwd)
page_packages=$here/../../programs/tcphost/web/node_modules

need_tools node
if [ "$kind" = browser ] && [ ! -f "$page_packages/playwright-core/package.json" ]; then
  echo "SKIPPED: playwright-core is not installed (scripts/setup.sh, or npm ci in programs/tcphost/web)"
  exit 0
fi
fresh_work "$work"
trap 'kill_started -9' EXIT

fail_files=("host*.log")
show_file() { tail -20 "$1"; }

# start_host NAME [ENVIRONMENT=VALUE...] -- [TCPHOST ARGUMENTS...]: its log
# is hostNAME.log; sets port and host_pid.
start_host() {
  local name=$1 environment=()
  shift
  while [ "$1" != -- ]; do environment+=("$1"); shift; done
  shift
  env "${environment[@]}" "${runner[@]}" "$host" --web 0 "$@" >"host$name.log" 2>&1 &
  host_pid=$!
  started+=("$host_pid")
  wait_for "host$name.log" "listening on" || fail "host $name did not listen"
  port=$(sed -n 's/.*listening on.* port \([0-9]*\).*/\1/p' "host$name.log" | head -1 | tr -d '\r')
  [ -n "$port" ] || fail "host $name's port is not in its log"
}

case $kind in
bounds)
  start_host bounds -- --web-origin http://allowed.example
  nodes_of=$host_pid
  [ ${#runner[@]} -eq 0 ] || nodes_of=-
  timeout 60 node "$here/web_bounds.mjs" "$port" "$nodes_of" http://allowed.example || fail "the bounds"
  # A browser turned away reads it as an HTTP answer: one line, held by
  # a connection that has sent nothing yet, and a page asked for beside it.
  start_host busy -- --lines 1
  exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "no connection to the busy host"
  wait_for hostbusy.log "line 1: call from" || fail "the first connection got no line"
  exec 4<>"/dev/tcp/127.0.0.1/$port" || fail "no second connection to the busy host"
  printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&4
  answer=$(timeout 5 cat <&4 | tr -d '\r')
  exec 3<&- 4<&-
  [ "$(head -1 <<<"$answer")" = "HTTP/1.1 503 Service Unavailable" ] || fail "a refused page got [$answer]"
  grep -qx "All lines are busy; please call again later." <<<"$answer" || fail "a refused page got [$answer]"
  echo "ok: a page turned away gets 503 and the words"
  ;;
browser)
  start_host engine --
  engine=$port
  screen=- door=-
  if [ ${#runner[@]} -eq 0 ]; then
    start_host screen "LD_LIBRARY_PATH=$screen_engine" --
    screen=http://127.0.0.1:$port/
    start_host door -- --door sh -c 'trap "stty size" WINCH; echo "$TERM"; stty size; while sleep 0.05; do :; done'
    door=http://127.0.0.1:$port/
  fi
  timeout 150 node "$here/web_browser.mjs" "$work" "http://127.0.0.1:$engine/" "$screen" "$door"
  status=$?
  [ $status = 0 ] || fail "the browser's cases (status $status)"
  # The pages are closed: every node's call has ended, those whose engine
  # still waited for a key too.
  calls() { grep -c "call from" hostengine.log; }
  ends() { grep -c " ended (port" hostengine.log; }
  all_ended() { [ "$(ends)" = "$(calls)" ]; }
  wait_until 100 all_ended || fail "$(calls) calls, $(ends) ended, after the pages closed"
  echo "ok: $(calls) calls of the closed pages all ended"
  ;;
*)
  fail "no such case: $kind"
  ;;
esac
echo "passed"
