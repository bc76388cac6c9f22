# Sourced by the other scripts: makes sure the machine has what a step
# needs, installing it with apt-get where it can, and otherwise says
# exactly what is missing.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    return 1
  fi
}

apt_updated=
apt_install() {
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "setup: missing: $* (no apt-get here: install them by hand)" >&2
    return 1
  fi
  if [ -z "$apt_updated" ]; then
    as_root apt-get update -q >/dev/null || { echo "setup: apt-get update failed; missing: $*" >&2; return 1; }
    apt_updated=1
  fi
  echo "setup: installing $*" >&2
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@" >/dev/null ||
    { echo "setup: could not install: $*" >&2; return 1; }
}

# need_native: compiler and CMake; with "tests", GoogleTest's sources too.
need_native() {
  local missing=()
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v g++ >/dev/null 2>&1 || missing+=(g++)
  command -v make >/dev/null 2>&1 || missing+=(make)
  if [ "${1:-}" = tests ]; then
    [ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
    command -v tmux >/dev/null 2>&1 || missing+=(tmux)
    command -v socat >/dev/null 2>&1 || missing+=(socat)
    # tcphost's telnet line is tried with a real client.
    command -v telnet >/dev/null 2>&1 || missing+=(inetutils-telnet)
    # ZMODEM's sz and rz, as door and caller in the door tests.
    command -v sz >/dev/null 2>&1 && command -v rz >/dev/null 2>&1 || missing+=(lrzsz)
    # The shell tests look at their processes with ps.
    command -v ps >/dev/null 2>&1 || missing+=(procps)
    # A full-screen door (dialog) for the door terminal tests, telnet's and
    # SSH's.
    command -v dialog >/dev/null 2>&1 || missing+=(dialog)
    # The caller that speaks telnet in the door tests.
    command -v python3 >/dev/null 2>&1 || missing+=(python3)
    # tcphost's SSH line: built with libssh, tried with OpenSSH's client,
    # and measured beside OpenSSH's server.
    [ -f /usr/include/libssh/libssh.h ] || missing+=(libssh-dev)
    command -v ssh >/dev/null 2>&1 || missing+=(openssh-client)
    [ -x /usr/sbin/sshd ] || missing+=(openssh-server)
    # ss finds the port a test's listener took.
    command -v ss >/dev/null 2>&1 || missing+=(iproute2)
    # serialnode's caller on a direct line: a terminal program.
    command -v tio >/dev/null 2>&1 || missing+=(tio)
    # tcphost and tcpnode started as the service managers start them.
    command -v systemd-socket-activate >/dev/null 2>&1 || missing+=(systemd)
    command -v inetd >/dev/null 2>&1 || missing+=(openbsd-inetd)
    # A load balancer in front of tcphost --proxy-protocol.
    command -v haproxy >/dev/null 2>&1 || missing+=(haproxy)
    # The manual pages are rendered with man -l.
    command -v man >/dev/null 2>&1 || missing+=(man-db)
    # tcphost's web line: HTTP and WebSocket through Boost.Beast, the page's
    # xterm.js from npm, tried in a headless Chromium.
    [ -f /usr/include/boost/beast.hpp ] || missing+=(libboost-dev)
    command -v node >/dev/null 2>&1 || missing+=(nodejs)
    command -v npm >/dev/null 2>&1 || missing+=(npm)
    command -v chromium >/dev/null 2>&1 || missing+=(chromium)
  fi
  [ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}" || return 1
  [ "${1:-}" != tests ] || need_web_packages
}

# need_web_packages: the page's xterm.js and the browser tests'
# playwright-core, at the versions of the lock file, in
# programs/tcphost/web/node_modules (which the build copies the page's
# scripts from). Without them the build leaves the web front out and the
# web tests say they are skipped; so a failure here is said, not fatal.
need_web_packages() {
  local web=$ROOT/programs/tcphost/web
  [ -f "$web/node_modules/.package-lock.json" ] && ! [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ] &&
    return 0
  if ! command -v npm >/dev/null 2>&1; then
    echo "setup: no npm: tcphost is built without its web front" >&2
    return 0
  fi
  echo "setup: installing the web page's packages (npm ci in programs/tcphost/web)" >&2
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) ||
    echo "setup: npm ci failed in $web: tcphost is built without its web front" >&2
}

# need_windows: the MinGW-w64 cross compilers and a 32-bit Wine.
need_windows() {
  local missing=()
  command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-i686)
  command -v wine >/dev/null 2>&1 || missing+=(wine)
  dpkg -s wine32:i386 >/dev/null 2>&1 || missing+=(wine32:i386)
  # The serial tests link a COM port to a pseudo-terminal pair it makes;
  # tcphost.exe's callers are socat too, and a telnet client in tmux.
  command -v socat >/dev/null 2>&1 || missing+=(socat)
  command -v tmux >/dev/null 2>&1 || missing+=(tmux)
  command -v telnet >/dev/null 2>&1 || missing+=(inetutils-telnet)
  command -v tio >/dev/null 2>&1 || missing+=(tio)
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386; then
    as_root dpkg --add-architecture i386 || { echo "setup: cannot add the i386 architecture for wine32" >&2; return 1; }
    apt_updated=
  fi
  apt_install "${missing[@]}"
}

# need_fuzz: Debian's clang with its libFuzzer and sanitizer runtimes.
need_fuzz() {
  local missing=()
  command -v clang++ >/dev/null 2>&1 || missing+=(clang)
  if ! compgen -G "$(clang++ -print-resource-dir 2>/dev/null)/lib/linux/libclang_rt.fuzzer-*.a" >/dev/null; then
    missing+=(libclang-rt-dev)
  fi
  [ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"
}
