#!/bin/bash
# The serial line under Wine on a real terminal device: Wine opens COMn
# through the link dosdevices/comN in its prefix, which this script points at
# one end of a pseudo-terminal pair that socat makes; the script talks on the
# other end.
#
#   wine_serial_test.sh MODE WORKDIR CHILD WINE_RUN...
#
# Modes: echo (data both ways and Abort), refill (bytes already waiting at
# the port come in one refill of up to 2048), settings (DCB and time-outs
# read back), missing (a port without a device), twice (exclusive open).
#
# What Wine's serial layer on a pseudo-terminal cannot show, and so is
# checked on the scripted platform or on a pty natively instead:
# - exclusive open: a second open of a COM port succeeds under Wine;
# - carrier detect, DTR and RTS: GetCommModemStatus and EscapeCommFunction
#   fail on a pty (no modem lines), so Carrier is 0;
# - data bits and parity: the pty forces 8 bits and no parity on every
#   change, so the DCB reads back ByteSize 8 whatever was set;
# - CTS flow control: a pty never holds output.
set -u
source "$(dirname "$0")/../lib/common.sh"

mode=$1
work=$2
child=$3
shift 3
wine_run=("$@")
prefix=${wine_run[1]}

# socat makes the pseudo-terminal pair for the COM port.
need_tools socat

# One COM number per mode, so the modes can run side by side in one prefix.
case $mode in
  echo) com=com5 ;;
  settings) com=com6 ;;
  twice) com=com7 ;;
  missing) com=com9 ;;
  refill) com=com10 ;;
  *) fail "unknown mode $mode" ;;
esac
link=$prefix/dosdevices/$com

fresh_work "$work"
# The prefix's services rewrite the COM links when they start: start them
# first, then make the link.
"${wine_run[@]}" --init || fail "Wine prefix"

socat_pid=
holder_pid=
cleanup() {
  rm -f "$link"
  [ -z "$holder_pid" ] || kill "$holder_pid" 2>/dev/null
  [ -z "$socat_pid" ] || kill "$socat_pid" 2>/dev/null
}
trap cleanup EXIT

if [ "$mode" = missing ]; then
  rm -f "$link"
  "${wine_run[@]}" "$child" missing "${com^^}" </dev/null || fail "${com^^} without a device"
  echo "${com^^} without a device does not open"
  exit 0
fi

socat pty,rawer,link="$work/port" pty,rawer,link="$work/peer" 2>"$work/socat.log" &
socat_pid=$!
for _ in $(seq 100); do
  [ -e "$work/port" ] && [ -e "$work/peer" ] && break
  sleep 0.05
done
[ -e "$work/port" ] && [ -e "$work/peer" ] || fail "socat made no pseudo-terminal pair: $(cat "$work/socat.log")"
# Wine's server opens the port itself, without O_NOCTTY, and being a
# session leader without a terminal it would take the pseudo-terminal as its
# controlling terminal and get a SIGHUP when socat ends. A session of our own
# takes it first.
tty=$(readlink -f "$work/port")
setsid bash -c 'exec 3<>"$1"; exec sleep 600' _ "$tty" </dev/null >/dev/null 2>&1 &
holder_pid=$!
for _ in $(seq 100); do
  [ "$(ps -o tty= -p "$holder_pid" 2>/dev/null | tr -d ' ')" = "${tty#/dev/}" ] && break
  sleep 0.05
done
[ "$(ps -o tty= -p "$holder_pid" 2>/dev/null | tr -d ' ')" = "${tty#/dev/}" ] || fail "no session took $tty"
ln -sfn "$tty" "$link"

case $mode in
  echo)
    count=3000
    head -c $count /dev/urandom >"$work/sent"
    exec 3<>"$work/peer"
    "${wine_run[@]}" "$child" echo "${com^^}" $count </dev/null 2>"$work/child.log" &
    child_pid=$!
    ready=$(timeout 30 head -c 1 <&3) || fail "no ready mark from the child: $(cat "$work/child.log")"
    [ "$ready" = R ] || fail "ready mark was '$ready'"
    cat "$work/sent" >&3
    timeout 30 head -c $count <&3 >"$work/received" || fail "echo incomplete: $(wc -c <"$work/received") bytes"
    wait "$child_pid" || fail "child: $(cat "$work/child.log")"
    cmp "$work/sent" "$work/received" || fail "the bytes came back changed"
    cat "$work/child.log"
    ;;
  refill)
    exec 3<>"$work/peer"
    # Past COM9 a port is named through the device namespace.
    "${wine_run[@]}" "$child" refill '\\.\'"${com^^}" </dev/null 2>"$work/child.log" &
    child_pid=$!
    ready=$(timeout 30 head -c 1 <&3) || fail "no ready mark from the child: $(cat "$work/child.log")"
    [ "$ready" = R ] || fail "ready mark was '$ready'"
    # Each block is written whole; the child waits until the port holds it
    # before it reads, and its echo says it is ready for the next.
    for count in 30 30 4000; do
      head -c $count /dev/urandom >"$work/sent"
      cat "$work/sent" >&3
      timeout 30 head -c $count <&3 >"$work/received" ||
        fail "echo of $count incomplete: $(wc -c <"$work/received") bytes; $(cat "$work/child.log")"
      cmp "$work/sent" "$work/received" || fail "the $count bytes came back changed"
    done
    wait "$child_pid" || fail "child: $(cat "$work/child.log")"
    cat "$work/child.log"
    ;;
  settings)
    "${wine_run[@]}" "$child" settings "${com^^}" </dev/null || fail "settings"
    echo "DCB and time-outs read back as set"
    ;;
  twice)
    "${wine_run[@]}" "$child" twice "${com^^}" </dev/null
    status=$?
    case $status in
      0) echo "a second open of ${com^^} is refused" ;;
      10) echo "SKIPPED: Wine's serial layer lets a second open of a COM port succeed, share mode 0 or not; exclusive open cannot be shown here" ;;
      *) fail "twice: status $status" ;;
    esac
    ;;
esac
exit 0
