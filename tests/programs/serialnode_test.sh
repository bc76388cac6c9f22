#!/usr/bin/env bash
# The serialnode example on a socat pseudo-terminal pair. In the modem cases
# modem_emulator plays the modem (and, through it, the caller) on the far
# end; in the direct cases the script is the terminal on the cable.
#
#   serialnode_test.sh CASE WORKDIR SERIALNODE EMULATOR [WINE_RUN...]
#
# With WINE_RUN, SERIALNODE is the Windows build's, run under Wine on a COM
# port that the script links to the pty: one number per case, so that the
# cases can run side by side in one prefix (wine_serial_test.sh has 5, 6, 7
# and 9; 1 is this machine's own serial port).
#
# Cases:
#   ata        init, RING answered with ATA, greeting, a key, Q, the hang-up
#              (escape and ATH0: a pty carries no DTR), re-init, a second
#              call, and TERM hanging up
#   auto       S0=1 at init, the modem answering by itself, a lone CR held
#              back and then passed on, NO CARRIER ending the call without
#              reaching the engine, ATH0 without escape, --once
#   noinit     a modem that never answers OK: three tries, a clear message,
#              status 1
#   refused    a modem that answers ERROR: three tries a second apart, a
#              message that says it refused the command, status 1
#   direct     a first byte starting each call without being a key, keys,
#              Q, the next caller, TERM
#   closed     the pty's other side closing mid-call: the call ends, and the
#              node with status 1
#   gone       TERM while the port's other side goes, mid-call on a modem
#              line: the hang-up's writes find no port, and the node still
#              ends within seconds
#   service    as a service manager runs it: standard output and error
#              closed, --log FILE, HUP reopening the log under its name (the
#              old one renamed keeps its lines), TERM mid-call hanging the
#              modem up, and the log's last line saying so
#   rotate     HUP (a log's rotation) while a door runs: the log is reopened
#              and the door goes on, its call too
#   idle       --idle 1 on a direct line: a caller who leaves without Q is
#              hung up after a notice, and the next caller gets a session
#              of their own
#   keys       tio in tmux on a direct line, as a caller runs it: Up, F1,
#              Home, Backspace and a lone Esc reach the engine as the
#              console's key codes; the board's name from the configuration
#              that --config names, as localcon's first argument
#   charset    the same with --charset utf-8: the board's code page 437
#              name shown as UTF-8, a typed UTF-8 é arriving as 130
#   unit       serialnode@.service (SERIALNODE_UNIT names the built one) for
#              the pty as its instance: systemd-analyze finds nothing to say
#              of it, and its ExecStart, as systemd expands it, serves a
#              modem call with the options of the line's environment file
#   door       --direct --door with tio in tmux: the door runs on a
#              terminal of its own, with a type and a size, takes a typed
#              line, and ends its call; the next caller gets a new door
#   pipes      --pipes --door on a direct line (under Wine, where doors
#              always have pipes, a cmd door): the door learns its call and
#              its output reaches the caller; the call ends with the door
#   modemdoor  --door on a modem call: the door learns the call, NO CARRIER
#              ends it with nothing of it left, and the modem is hung up
#   usage      --help, numbers out of range (also past 32 bits, under
#              Wine), a port that does not open, a held one, and what is no
#              port (a file, a folder, the null device), each with its reason
set -uo pipefail
wait_seconds=15
source "$(dirname "$0")/../lib/common.sh"
case_name=$1
work=$2
node=$3
emulator=$4
shift 4
wine_run=("$@")
case $case_name in
  ata) com=COM3 ;;
  direct) com=COM4 ;;
  idle) com=COM2 ;;
  refused) com=COM11 ;;
  keys) com=COM12 ;;
  charset) com=COM13 ;;
  pipes) com=COM14 ;;
  *) com=COM8 ;;
esac
# Past COM9 a port is named \\.\COMn.
com_name=$com
[ "${com#COM}" -lt 10 ] || com_name='\\.\'$com

need_tools socat
fresh_work "$work"
link=
cleanup() {
  kill_started
  [ -z "$link" ] || rm -f "$link"
}
trap cleanup EXIT

fail_case=$case_name
fail_files=(node.log node.err modem.log caller.out)
show_file() { cat -A "$1" | head -80; }

# Until FILE holds the bytes TEXT ($'...' form) somewhere, 15 s at most.
wait_bytes() {
  for _ in $(seq 1500); do
    local content
    content=$(LC_ALL=C cat "$1" 2>/dev/null; echo .)
    [[ $content == *"$2"* ]] && return 0
    sleep 0.01
  done
  return 1
}

start_pair() {
  socat pty,rawer,link="$work/port" pty,rawer,link="$work/far" 2>socat.log &
  started+=("$!")
  for _ in $(seq 200); do
    [ -e port ] && [ -e far ] && break
    sleep 0.025
  done
  [ -e port ] && [ -e far ] || fail "socat made no pseudo-terminal pair: $(cat socat.log)"
  [ ${#wine_run[@]} -gt 0 ] || return 0
  # Under Wine the node opens COM8, linked to the pty once the prefix's
  # services have rewritten the COM links. Wine's server opens the port
  # without O_NOCTTY: a session of our own takes the pty as its terminal
  # first (see wine_serial_test.sh).
  "${wine_run[@]}" --init || fail "Wine prefix"
  local tty holder
  tty=$(readlink -f port)
  setsid bash -c 'exec 3<>"$1"; exec sleep 600' _ "$tty" </dev/null >/dev/null 2>&1 &
  holder=$!
  started+=("$holder")
  for _ in $(seq 100); do
    [ "$(ps -o tty= -p "$holder" 2>/dev/null | tr -d ' ')" = "${tty#/dev/}" ] && break
    sleep 0.05
  done
  link=${wine_run[1]}/dosdevices/${com,,}
  ln -sfn "$tty" "$link"
}

# The emulator on the far end; its control lines go in through fd 4.
start_modem() {
  mkfifo modem.in
  "$emulator" "$work/far" caller.out "$@" <modem.in >modem.log 2>&1 &
  started+=("$!")
  exec 4>modem.in
  wait_for modem.log ready || fail "the modem emulator did not start"
}
modem() { printf '%s\n' "$1" >&4; }

node_pid=
start_node() {
  if [ ${#wine_run[@]} -gt 0 ]; then
    "${wine_run[@]}" "$node" "$com_name" "$@" >node.log 2>node.err </dev/null &
  else
    # The pty's own name: Device holds 31 characters, the work folder's
    # path may not fit.
    "$node" "$(readlink -f port)" "$@" >node.log 2>node.err &
  fi
  node_pid=$!
  started+=("$node_pid")
}

# A caller on the far end of a direct cable: what it types goes on fd 3,
# what it is sent comes into caller.out.
open_caller() {
  exec 3<>far
  cat <&3 >caller.out &
  started+=("$!")
}

shows() { wait_bytes caller.out "$1" || fail "$2"; }

# Command lines the emulator got that are no AT command: bytes meant for a
# caller that reached the modem instead.
stray_commands() { grep -a '^command ' modem.log | grep -av '^command AT' | grep -av '^command +++'; }

case $case_name in
  ata)
    start_pair
    start_modem
    start_node --line 3
    wait_for node.log "no carrier detect on this port" || fail "the log does not say how a call is told on a pty"
    wait_for modem.log "command ATZ" || fail "no ATZ"
    wait_for modem.log "command ATE0 V1 S0=0" || fail "no ATE0 V1 S0=0 after ATZ"
    wait_for node.log "init OK" || fail "init not logged"
    for call in 1 2; do
      modem ring
      wait_for node.log "RING" "$call" || fail "call $call: RING not logged"
      wait_for modem.log "command ATA" "$call" || fail "call $call: RING not answered with ATA"
      wait_for node.log "CONNECT 57600" "$call" || fail "call $call: CONNECT not logged with its text"
      wait_for caller.out "Welcome to Tarn BBS, line 3." "$call" || fail "call $call: no greeting on line 3"
      modem "key a"
      shows $'\n97\n' "call $call: a not shown as 97"
      modem 'key \x1b[A'
      shows $'\n0 72\n' "call $call: Up not shown as the console's 0 72"
      modem "key Q"
      wait_for caller.out "Goodbye." "$call" || fail "call $call: Q did not end the call"
      wait_for node.log "the caller left" "$call" || fail "call $call: the call's end not logged"
      wait_for modem.log "escape" "$call" || fail "call $call: no escape to command mode after the call"
      wait_for modem.log "command ATH0" "$call" || fail "call $call: no ATH0"
      wait_for node.log "hang-up: DTR dropped, ATH0 OK" "$call" || fail "call $call: hang-up not logged"
      wait_for modem.log "command ATZ" $((call + 1)) || fail "call $call: no re-init after the hang-up"
      wait_for node.log "init OK" $((call + 1)) || fail "call $call: re-init not logged"
    done
    grep -aq $'^10$' caller.out && fail "the LF after CONNECT reached the engine as a key"
    [ -z "$(stray_commands)" ] || fail "bytes for the caller reached the modem: $(stray_commands)"
    # A signal reaches a Windows program under Wine only as Wine's own end.
    if [ ${#wine_run[@]} = 0 ]; then
      kill -TERM "$node_pid"
      wait_gone "$node_pid" || fail "TERM did not end the node"
      [ "$status" = 0 ] || fail "status $status after TERM"
      wait_for modem.log "command ATH0" 3 || fail "TERM did not hang up"
      wait_for node.log "DTR low" || fail "the end not logged"
    fi
    ;;
  auto)
    start_pair
    start_modem
    start_node --answer auto --once
    wait_for modem.log "command ATE0 V1 S0=1" || fail "no S0=1 at init"
    wait_for node.log "init OK" || fail "init not logged"
    modem ring
    wait_for node.log "CONNECT 57600" || fail "the modem's own answer not taken"
    grep -aq "command ATA" modem.log && fail "ATA sent although the modem answers"
    wait_for caller.out "Welcome to Tarn BBS, line 1." || fail "no greeting"
    modem 'key \r'
    shows $'\n13\n' "a CR alone not passed on"
    modem "key b"
    shows $'\n98\n' "b not shown as 98"
    modem nocarrier
    wait_for node.log "call ended after" || fail "NO CARRIER did not end the call"
    grep -aq "NO CARRIER" node.log || fail "the end's reason is not NO CARRIER"
    wait_gone "$node_pid" || fail "--once did not end the node"
    [ "$status" = 0 ] || fail "status $status after one call"
    grep -aq escape modem.log && fail "escape sent to a modem that had dropped the call"
    grep -aq "command ATH0" modem.log || fail "no ATH0 after NO CARRIER"
    [ -z "$(stray_commands)" ] || fail "NO CARRIER was taken as keys (the engine's answers reached the modem): $(stray_commands)"
    grep -aqE $'^(78|79|67|65|82|73|69)$' caller.out && fail "NO CARRIER's letters reached the engine"
    ;;
  noinit)
    start_pair
    start_modem --mute
    SERIALNODE_OK_WAIT_MS=300 start_node
    wait_gone "$node_pid" || fail "the node did not give up"
    [ "$status" = 1 ] || fail "status $status, not 1"
    grep -aq 'does not answer "ATZ" with OK (3 tries)' node.err || fail "no clear message"
    [ "$(grep -ac 'command ATZ' modem.log)" = 3 ] || fail "not three tries: $(grep -ac 'command ATZ' modem.log)"
    grep -aq "init failed" node.log || fail "the failure not logged"
    ;;
  refused)
    start_pair
    start_modem
    began=$(now_ms)
    start_node --init ATY1
    wait_gone "$node_pid" || fail "the node did not give up"
    took=$(( $(now_ms) - began ))
    [ "$status" = 1 ] || fail "status $status, not 1"
    [ "$(grep -ac 'command ATY1' modem.log)" = 3 ] || fail "not three tries: $(grep -ac 'command ATY1' modem.log)"
    [ "$took" -ge 2000 ] || fail "three tries in $took ms: no pause between them"
    grep -aq 'answers "ATY1" with ERROR (3 tries, 1000 ms apart): it does not take that command' node.err ||
      fail "the message does not say the modem refused the command: $(cat node.err)"
    grep -aq "is it on" node.err && fail "the message asks whether a modem that answered is on"
    ;;
  direct)
    start_pair
    start_node --direct
    open_caller
    wait_for node.log "direct cable, no carrier detect on this port: only Q, or the engine, ends a call" ||
      fail "the node did not start, or does not say what ends a call on a pty"
    wait_for node.log "direct line" || fail "the node does not wait for a first byte"
    for call in 1 2; do
      first=$([ $call = 1 ] && echo x || echo y)
      printf '%s' "$first" >&3
      wait_for node.log "call (first byte $(printf '%d' "'$first"))" || fail "call $call: the first byte did not start it"
      wait_for caller.out "Welcome to Tarn BBS, line 1." "$call" || fail "call $call: no greeting"
      printf 'a' >&3
      shows $'\n97\n' "call $call: a not shown as 97"
      printf 'Q' >&3
      wait_for caller.out "Goodbye." "$call" || fail "call $call: Q did not end it"
      wait_for node.log "call ended after" "$call" || fail "call $call: the end not logged"
    done
    grep -aqE $'^(120|121)\r?$' caller.out && fail "a first byte reached the engine as a key"
    kill -TERM "$node_pid"
    wait_gone "$node_pid" || fail "TERM did not end the node"
    if [ ${#wine_run[@]} = 0 ]; then
      [ "$status" = 0 ] || fail "status $status after TERM"
      wait_for node.log "DTR low" || fail "the end not logged"
    fi
    ;;
  keys | charset)
    need_tools tio tmux
    trap 'tmux_ kill-server 2>/dev/null; cleanup' EXIT
    start_pair
    # The board's name has an é in code page 437 (0x82).
    printf 'SystemName = Caf\202 Board\n' >board.cfg
    if [ "$case_name" = keys ]; then
      start_node --direct --config "$work/board.cfg"
    else
      tmux_utf8=1
      start_node --direct --charset utf-8 --config "$work/board.cfg"
    fi
    wait_for node.log "direct line" || fail "the node did not start"
    # Its own locale, so that tmux and tio speak UTF-8 whatever the test's.
    tmux_ new-session -d -x 80 -y 50 "LANG=C.UTF-8 tio -b 57600 --map INLCRNL $(readlink -f far); sleep 30"
    last_line() { screen | grep -v '^ *$' | tail -n 1; }
    last_is() { [ "$(last_line)" = "$1" ]; }
    shows_last() { wait_until 30 last_is "$1"; }
    on_screen() { screen | grep -q "$1"; }
    wait_until 50 on_screen Connected || fail "tio did not connect"
    tmux_ send-keys x
    wait_until 50 on_screen "Q ends." || fail "no greeting"
    if [ "$case_name" = keys ]; then
      screen | grep -q "Welcome to Caf.* Board, line 1." || fail "the configuration's board name not used"
      for press in "Up:0 72" "F1:0 59" "Home:0 71" "BSpace:8" "Escape:27" "a:97" "F10:0 68"; do
        tmux_ send-keys "${press%%:*}"
        shows_last "${press#*:}" || fail "${press%%:*} did not give ${press#*:}: $(last_line)"
      done
    else
      screen | grep -q "Welcome to Café Board, line 1." || fail "the board's name not shown in UTF-8"
      tmux_ send-keys 'é'
      shows_last 130 || fail "é did not give 130: $(last_line)"
      tmux_ send-keys Up
      shows_last "0 72" || fail "Up did not give 0 72: $(last_line)"
    fi
    tmux_ send-keys Q
    wait_for node.log "the caller left" || fail "Q did not end the call"
    ;;
  door)
    need_tools tio tmux
    trap 'tmux_ kill-server 2>/dev/null; cleanup' EXIT
    start_pair
    start_node --direct --door sh -c 'echo "TERM=$TERM"; echo "size $(stty size)"; read -r line; echo "read $line"'
    wait_for node.log "direct line" || fail "the node did not start"
    tmux_ new-session -d -x 80 -y 50 "tio -b 57600 $(readlink -f far); sleep 30"
    on_screen() { [ "$(screen | grep -c "$1")" -ge "${2:-1}" ]; }
    wait_until 50 on_screen Connected || fail "tio did not connect"
    for call in 1 2; do
      tmux_ send-keys x
      wait_until 50 on_screen "^TERM=[a-z]" "$call" || fail "call $call: the door has no terminal type"
      wait_until 30 on_screen "^size [0-9][0-9]* [0-9][0-9]* *$" "$call" ||
        fail "call $call: the door's terminal has no size"
      tmux_ send-keys "hello $call" Enter
      wait_until 30 on_screen "^read hello $call" || fail "call $call: the typed line did not reach the door"
      wait_for node.log "door ended, status 0" "$call" || fail "call $call: the door's end not logged"
      wait_for node.log "call ended after" "$call" || fail "call $call: the call did not end with its door"
    done
    ;;
  pipes)
    start_pair
    if [ ${#wine_run[@]} -gt 0 ]; then
      start_node --direct --once --pipes --door cmd /c "echo door %DOOR_PROTOCOL% %DOOR_LINE%"
    else
      start_node --direct --once --pipes --door sh -c 'echo "door $DOOR_PROTOCOL $DOOR_LINE"'
    fi
    open_caller
    wait_for node.log "direct line" || fail "the node did not start"
    printf 'x' >&3
    wait_for caller.out "door serial 1" || fail "the door's output did not reach the caller"
    wait_for node.log "door ended, status 0" || fail "the door's end not logged"
    wait_gone "$node_pid" || fail "the call did not end with its door"
    [ "$status" = 0 ] || fail "status $status"
    ;;
  modemdoor)
    start_pair
    start_modem
    marker=$((RANDOM + 40000))
    start_node --answer auto --door sh -c "echo \"door \$DOOR_LINE \$DOOR_PROTOCOL\"; exec sleep $marker"
    wait_for node.log "init OK" || fail "init not logged"
    modem ring
    wait_for caller.out "door 1 serial" || fail "the door did not greet the caller with its call's variables"
    door_left() { pgrep -f "^sleep $marker\$" >/dev/null; }
    door_left || fail "the door is not running"
    modem nocarrier
    wait_for node.log "call ended after" || fail "NO CARRIER did not end the door's call"
    grep -aq ": NO CARRIER" node.log || fail "the end's reason is not NO CARRIER"
    door_gone() { ! door_left; }
    wait_until 30 door_gone || fail "the door outlived its call"
    wait_for modem.log "command ATH0" || fail "no ATH0 after the door's call"
    kill -TERM "$node_pid"
    wait_gone "$node_pid" || fail "TERM did not end the node"
    ;;
  unit)
    unit=${SERIALNODE_UNIT:-}
    [ -f "$unit" ] || { echo "SKIPPED: no serialnode@.service in this build (POSIX only)"; exit 0; }
    need_tools systemd-escape
    start_pair
    start_modem
    instance=$(systemd-escape --path "$(readlink -f port)")
    instance=${instance#dev-}
    # The unit as installed, but with the program of this build.
    installed=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$unit")
    sed "s#$installed#$node#" "$unit" >"serialnode@$instance.service"
    if command -v systemd-analyze >/dev/null 2>&1; then
      said=$(systemd-analyze verify --man=no "serialnode@$instance.service" 2>&1)
      [ -z "$said" ] || fail "systemd-analyze verify: $said"
    fi
    # ExecStart as systemd expands it: %I is the instance unescaped, and
    # $SERIALNODE_OPTIONS (from the environment file) is split into words.
    SERIALNODE_OPTIONS="--line 7 --once"
    read -ra command <<<"$(sed -n 's/^ExecStart=//p' "serialnode@$instance.service")"
    expanded=()
    for word in "${command[@]}"; do
      case $word in
        '$SERIALNODE_OPTIONS') read -ra options <<<"$SERIALNODE_OPTIONS"; expanded+=("${options[@]}") ;;
        *) expanded+=("${word//%I/$(systemd-escape --unescape "$instance")}") ;;
      esac
    done
    [ "${expanded[1]}" = "$(readlink -f port)" ] || fail "ExecStart names ${expanded[1]}, not the instance's device"
    "${expanded[@]}" >node.log 2>node.err &
    node_pid=$!
    started+=("$node_pid")
    wait_for node.log "init OK" || fail "the unit's command did not set the modem up"
    modem ring
    wait_for caller.out "Welcome to Tarn BBS, line 7." || fail "the environment file's options not used"
    modem "key Q"
    wait_gone "$node_pid" || fail "--once did not end the node"
    [ "$status" = 0 ] || fail "status $status"
    ;;
  service)
    start_pair
    start_modem
    "$node" "$(readlink -f port)" --log "$work/node.log" >&- 2>&- &
    node_pid=$!
    started+=("$node_pid")
    wait_for node.log "init OK" || fail "nothing in --log's file"
    mv node.log node.log.1
    kill -HUP "$node_pid"
    # The signal's thread reopens the log a moment later: a ring before
    # that is logged, rightly, in the old file.
    wait_until 30 test -f node.log || fail "HUP did not reopen the log"
    modem ring
    wait_for node.log "RING" || fail "HUP did not reopen the log under its name"
    grep -q "RING" node.log.1 && fail "a line went to the renamed log after HUP"
    grep -q "init OK" node.log.1 || fail "the renamed log lost its lines"
    wait_for caller.out "Welcome to Tarn BBS" || fail "no greeting after HUP"
    kill -TERM "$node_pid"
    wait_gone "$node_pid" || fail "TERM did not end the node"
    [ "$status" = 0 ] || fail "status $status after TERM"
    grep -aq "command ATH0" modem.log || fail "TERM did not hang the modem up"
    wait_for node.log "call ended after" || fail "the call's end not logged"
    [[ $(tail -n 1 node.log) == *"ended by SIGTERM, DTR low" ]] || fail "the log does not end with the stop: $(tail -n 1 node.log)"
    ;;
  rotate)
    start_pair
    marker=$((RANDOM + 40000))
    "$node" "$(readlink -f port)" --direct --log "$work/node.log" --door sh -c "echo door; exec sleep $marker" \
      >node.out 2>node.err &
    node_pid=$!
    started+=("$node_pid")
    open_caller
    wait_for node.log "direct line" || fail "the node did not start"
    printf 'x' >&3
    wait_for caller.out "door" || fail "the door did not start"
    door_left() { pgrep -f "^sleep $marker\$" >/dev/null; }
    mv node.log node.log.1
    kill -HUP "$node_pid"
    wait_until 30 test -f node.log || fail "HUP did not reopen the log"
    sleep 0.5
    door_left || fail "the log's rotation hung the door up: $(cat node.log)"
    grep -q "call ended" node.log node.log.1 && fail "the log's rotation ended the call"
    kill -TERM "$node_pid"
    wait_gone "$node_pid" || fail "TERM did not end the node"
    door_gone() { ! door_left; }
    wait_until 30 door_gone || fail "the door outlived the node's stop"
    ;;
  gone)
    start_pair
    start_modem
    start_node
    wait_for node.log "init OK" || fail "init not logged"
    modem ring
    wait_for caller.out "Welcome to Tarn BBS" || fail "no greeting"
    kill -TERM "${started[0]}" "$node_pid"
    wait_gone "$node_pid" 100 || fail "the node did not end within 10 s once its port had gone"
    ;;
  idle)
    start_pair
    start_node --direct --idle 1
    open_caller
    wait_for node.log "only Q, or the engine, ends a call; a caller silent for 1 s is hung up" ||
      fail "the log does not say what ends a call on a pty"
    printf 'x' >&3
    wait_for caller.out "Welcome to Tarn BBS, line 1." || fail "no greeting"
    printf 'a' >&3
    shows $'\n97\n' "a not shown as 97"
    # The caller leaves without Q.
    shows $'Nothing typed for 1 s: hanging up.\r\n' "no notice before the hang-up"
    wait_for node.log "call ended after 1 s: idle" || fail "the idle end not logged"
    printf 'y' >&3
    wait_for caller.out "Welcome to Tarn BBS, line 1." 2 || fail "the next caller got no session of their own"
    printf 'b' >&3
    shows $'\n98\n' "the next caller's key not shown"
    ;;
  closed)
    start_pair
    start_node --direct
    open_caller
    wait_for node.log "direct line" || fail "the node did not start"
    printf 'x' >&3
    wait_for caller.out "Welcome to Tarn BBS" || fail "no greeting"
    # socat ends: the node's pty loses its other side mid-call.
    kill "${started[0]}"
    wait_for node.log "call ended after" || fail "the port's close did not end the call"
    grep -aq ": port closed" node.log || fail "the end's reason is not the port's close"
    wait_gone "$node_pid" || fail "the node did not end with its port"
    [ "$status" = 1 ] || fail "status $status, not 1"
    ;;
  usage)
    # Natively and under Wine, where unsigned long has 32 bits: a number
    # past it must not come back as its largest value.
    run_node() {
      if [ ${#wine_run[@]} -gt 0 ]; then "${wine_run[@]}" "$node" "$@"; else "$node" "$@"; fi
    }
    run_node --help >help.out 2>&1 || fail "--help: status $?"
    grep -q "usage: serialnode PORT" help.out || fail "--help prints no usage"
    for bad in "--speed 4294967296" "--speed 18446744073709551616" "--speed 0" "--speed 12x" "--speed -1" \
               "--line 65536" "--idle 1000001" "--idle -1"; do
      # shellcheck disable=SC2086
      run_node /dev/no-such-port $bad >node.log 2>node.err
      status=$?
      [ "$status" = 2 ] || fail "$bad: status $status, not the usage error 2"
      grep -q -- "${bad%% *} takes a number from" node.err || fail "$bad: no clear message"
    done
    run_node /dev/no-such-port --charset 8bit >node.log 2>node.err
    [ $? = 2 ] && grep -q -- '--charset takes cp437 or utf-8, not "8bit"' node.err || fail "--charset 8bit taken"
    run_node --version >version.out 2>&1 || fail "--version: status $?"
    grep -qE "^serialnode \(comm\) [0-9]" version.out || fail "--version: $(cat version.out)"
    run_node /dev/no-such-port --log /no-such-folder/node.log >node.log 2>node.err
    [ $? = 1 ] && grep -q "cannot open the log /no-such-folder/node.log: " node.err ||
      fail "a log that cannot be opened: $(cat node.err)"
    # Each refusal with its reason: the system's for a missing device, and
    # no regular file, folder or null device taken for a port.
    run_node /dev/no-such-port >node.log 2>node.err
    status=$?
    [ "$status" = 1 ] || fail "a missing port: status $status, not 1"
    grep -qE "cannot open the port /dev/no-such-port: [A-Za-z]" node.err || fail "a missing port: no reason given"
    if [ ${#wine_run[@]} = 0 ]; then
      grep -q "No such file or directory" node.err || fail "a missing port: not the system's reason"
    fi
    for not_port in /etc/passwd /dev/null /etc; do
      run_node "$not_port" --direct >node.log 2>node.err
      status=$?
      [ "$status" = 1 ] || fail "$not_port: status $status, not 1"
      grep -qE "cannot use .* as a port: it is (a folder, )?not a terminal device" node.err ||
        fail "$not_port taken for a port: $(cat node.err)"
      grep -q "direct" node.log && fail "$not_port: the node started"
    done
    # A port another program holds (under Wine a second open of a COM
    # port succeeds, so only natively).
    if [ ${#wine_run[@]} = 0 ]; then
      start_pair
      start_node --direct
      wait_for node.log "direct line" || fail "the first node did not start"
      "$node" "$(readlink -f port)" --direct >second.log 2>second.err
      [ $? = 1 ] || fail "a held port: status not 1"
      grep -q "cannot open the port .*: another program holds it" second.err || fail "a held port: $(cat second.err)"
    fi
    run_node "$work/a-port-name-longer-than-thirty-one" >node.log 2>node.err
    [ $? = 1 ] && grep -q "longer than 31 characters" node.err || fail "a name too long for Device: no clear message"
    run_node >/dev/null 2>node.err
    [ $? = 2 ] || fail "no port: not a usage error"
    ;;
  *) fail "unknown case" ;;
esac
echo "serialnode $case_name: passed"
