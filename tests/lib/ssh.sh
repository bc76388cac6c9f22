# What the SSH tests share, sourced after common.sh: the skip for a tcphost
# built without libssh, and an OpenSSH client config of the test's own, so
# that nothing of ~/.ssh is read or written.

# skip_without_ssh TCPHOST: the test is skipped, loudly, when that tcphost
# has no SSH.
skip_without_ssh() {
  if "$1" 0 --ssh --host-key "$work/no-such-key" 2>&1 | grep -q "built without SSH"; [ "${PIPESTATUS[1]}" = 0 ]; then
    echo "SKIPPED: tcphost was built without libssh"
    exit 0
  fi
}

# write_ssh_config FILE: host "board" on 127.0.0.1 (the port given with -p or
# a "Port" line the test puts in), known by one alias whatever the port, its
# key accepted the first time and checked after, no key or agent offered,
# no escape character (a transfer's bytes pass as they are).
write_ssh_config() {
  cat >"$1" <<CONFIG
Host board
  HostName 127.0.0.1
  Port 22
  HostKeyAlias tarn-board
  User caller
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking accept-new
  IdentityFile /dev/null
  IdentitiesOnly yes
  IdentityAgent none
  BatchMode yes
  EscapeChar none
  LogLevel ERROR
CONFIG
}
