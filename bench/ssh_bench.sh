#!/usr/bin/env bash
# tcphost --ssh beside Debian's OpenSSH server, in one run, on loopback,
# with the same client (OpenSSH's ssh, one config of the benchmark's own) and
# the same Ed25519 host key for both:
# - the time from starting ssh to the greeting on its output, for 1 caller
#   (the median of 20 calls) and for 32 at once (the median over 3 rounds
#   of the last one greeted, and of the mean);
# - the servers' processor time per call (handshake, login, greeting, Q),
#   the listener's and everything it started and reaped, over 20 calls;
# - a 10 MB ZMODEM download through a door (sz as the door, rz at the
#   caller's end of ssh -tt): on a pseudo-terminal, as sshd gives its
#   command one, and on tcphost's --pipes.
# sshd runs `sshd -D -f CONFIG` with ForceCommand starting the same stand-in
# engine on its terminal (localcon) or the same door (sz). sshd logs its
# callers in by public key (it cannot let a caller in without a secret), so
# its side does one signature check more per call. Both are held to the same
# key exchange and cipher (curve25519-sha256, chacha20-poly1305): left to
# itself OpenSSH 9.2 picks sntrup761x25519, which libssh 0.10 lacks.
#
#   bench/ssh_bench.sh TCPHOST LOCALCON [MEGABYTES]     (10 MB unless given)
set -uo pipefail
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
host=$(abs "$1")
localcon=$(abs "$2")
megabytes=${3:-10}

for tool in ssh ssh-keygen /usr/sbin/sshd python3 sz rz; do
  command -v "$tool" >/dev/null 2>&1 || { echo "ssh_bench: $tool is missing (openssh-client, openssh-server, lrzsz)"; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "ssh_bench: sshd -D with a config of its own wants root here"; exit 1; }
mkdir -p /run/sshd

work=$(mktemp -d "${TMPDIR:-/tmp}/ssh_bench.XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
head -c $((megabytes * 1048576)) /dev/urandom >file.bin
ssh-keygen -q -t ed25519 -N '' -f host_key
ssh-keygen -q -t ed25519 -N '' -f client_key
cp client_key.pub authorized_keys
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
cpu_of() { awk '{print ($14 + $15 + $16 + $17) / '"$(getconf CLK_TCK)"'}' "/proc/$1/stat"; }

cat >client_config <<EOF
Host board
  HostName 127.0.0.1
  HostKeyAlias bench-board
  User $(id -un)
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking accept-new
  IdentityFile $work/client_key
  IdentitiesOnly yes
  IdentityAgent none
  BatchMode yes
  EscapeChar none
  LogLevel ERROR
  KexAlgorithms curve25519-sha256
  Ciphers chacha20-poly1305@openssh.com
EOF

sshd_start() {  # FORCED_COMMAND
  sshd_port=$(free_port)
  cat >sshd_config <<EOF
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile none
UsePAM no
StrictModes no
PermitRootLogin yes
AuthorizedKeysFile $work/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
PrintMotd no
PrintLastLog no
UseDNS no
MaxStartups 200
MaxSessions 10
AcceptEnv none
# sshd runs the command through the user's shell, and Debian's bash reads
# ~/.bashrc when sshd starts it; a level of 1 makes it a nested shell, which
# does not, so the measure is sshd's own and not the account's start files.
SetEnv SHLVL=1
ForceCommand cd $work && exec $1
EOF
  /usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
  sshd_pid=$!
  pids+=("$sshd_pid")
  for _ in $(seq 100); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $sshd_port))" 2>/dev/null && break; sleep 0.05; done
}
tcphost_start() {  # TCPHOST_ARGUMENTS...
  # Node starts as fast as the callers come, as sshd's MaxStartups above.
  "$host" 0 --ssh --lines 128 --rate 1000 --rate-per-address 1000 --host-key "$work/host_key" "$@" >tcphost.log 2>&1 &
  tcphost_pid=$!
  pids+=("$tcphost_pid")
  for _ in $(seq 100); do grep -q "listening on port" tcphost.log && break; sleep 0.05; done
  tcphost_port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' tcphost.log)
}
stop() { kill "$1"; wait "$1" 2>/dev/null; }

# The greeting's times: ROUNDS rounds of CALLERS callers at once, each ssh
# started, timed to "Welcome" on its output, then sent Q and waited for.
greetings() {  # PORT CALLERS ROUNDS
  python3 - "$work/client_config" "$@" <<'EOF'
import os, subprocess, sys, time, statistics, selectors
config, port, callers, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
lasts, means = [], []
for _ in range(rounds):
    sel = selectors.DefaultSelector()
    procs, seen, got = [], {}, {}
    start = time.monotonic()
    for i in range(callers):
        p = subprocess.Popen(["ssh", "-F", config, "-p", port, "-tt", "board"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.set_blocking(p.stdout.fileno(), False)
        sel.register(p.stdout, selectors.EVENT_READ, i)
        procs.append(p)
        got[i] = b""
    while len(seen) < callers and time.monotonic() - start < 60:
        for key, _ in sel.select(timeout=1):
            i = key.data
            data = key.fileobj.read() or b""
            got[i] += data
            if i not in seen and b"Welcome" in got[i]:
                seen[i] = time.monotonic() - start
                sel.unregister(key.fileobj)
            elif not data:
                sel.unregister(key.fileobj)
    for p in procs:
        try:
            p.stdin.write(b"Q")
            p.stdin.close()
        except OSError:
            pass
    for p in procs:
        p.wait(timeout=30)
    if len(seen) < callers:
        sys.exit("only %d of %d callers greeted" % (len(seen), callers))
    lasts.append(max(seen.values()))
    means.append(statistics.mean(seen.values()))
print("%.1f %.1f" % (1000 * statistics.median(lasts), 1000 * statistics.median(means)))
EOF
}

# Processor time per call of the listener PID and all it reaped.
cpu_per_call() {  # PORT PID CALLS
  local before after
  before=$(cpu_of "$2")
  for _ in $(seq "$3"); do
    printf Q | ssh -F "$work/client_config" -p "$1" -tt board >/dev/null 2>&1
  done
  sleep 0.3
  after=$(cpu_of "$2")
  awk -v a="$after" -v b="$before" -v n="$3" 'BEGIN { printf "%.1f", 1000 * (a - b) / n }'
}

zmodem() {  # PORT: the seconds of one download
  rm -rf down && mkdir down && rm -f zin && mkfifo zin
  local start end
  start=$(date +%s.%N)
  (cd down && rz -q -b <../zin | ssh -F "$work/client_config" -p "$1" -tt board >../zin 2>/dev/null)
  end=$(date +%s.%N)
  cmp -s file.bin down/file.bin || { echo "ssh_bench: the file came through changed" >&2; exit 1; }
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

row() {  # WHAT TCPHOST SSHD UNIT
  awk -v w="$1" -v t="$2" -v s="$3" -v u="$4" 'BEGIN { printf "%-34s tcphost %8.1f %s   sshd %8.1f %s   ratio %.2f\n", w, t, u, s, u, t / s }'
}

tcphost_start
sshd_start "$localcon /LINE 1"
# Known hosts filled, caches warm.
printf Q | ssh -F client_config -p "$tcphost_port" -tt board >/dev/null 2>&1
printf Q | ssh -F client_config -p "$sshd_port" -tt board >/dev/null 2>&1

read -r t1 _ < <(greetings "$tcphost_port" 1 20)
read -r s1 _ < <(greetings "$sshd_port" 1 20)
read -r t32 tm32 < <(greetings "$tcphost_port" 32 3)
read -r s32 sm32 < <(greetings "$sshd_port" 32 3)
tc=$(cpu_per_call "$tcphost_port" "$tcphost_pid" 20)
sc=$(cpu_per_call "$sshd_port" "$sshd_pid" 20)
stop "$tcphost_pid"
stop "$sshd_pid"

tcphost_start --door sz -q -b file.bin
sshd_start "sz -q -b file.bin"
tz=$(zmodem "$tcphost_port")
sz_=$(zmodem "$sshd_port")
stop "$tcphost_pid"
tcphost_start --pipes --door sz -q -b file.bin
tzp=$(zmodem "$tcphost_port")

echo "ssh_bench: $(nproc) cores, ${megabytes} MB file"
row "greeting, 1 caller (median of 20)" "$t1" "$s1" ms
row "greeting, last of 32 at once" "$t32" "$s32" ms
row "greeting, mean of 32 at once" "$tm32" "$sm32" ms
row "server CPU per call" "$tc" "$sc" ms
zrow() {  # WHAT TCPHOST_SECONDS
  awk -v w="$1" -v t="$2" -v s="$sz_" -v mb="$megabytes" 'BEGIN {
    printf "%-34s tcphost %8.1f MB/s   sshd %8.1f MB/s   ratio %.2f (time)\n", w, mb / t, mb / s, t / s }'
}
zrow "ZMODEM down, door on a pty" "$tz"
zrow "ZMODEM down, door on pipes" "$tzp"
