#!/usr/bin/env bash
# Builds comm, the host stand-ins and localcon, then starts a local logon on
# line 1 in this terminal. Arguments are passed on to localcon after
# "/LINE 1" (for example a configuration file). The log, local.log, is
# written in the current directory.
#
#   scripts/start.sh [ARGUMENTS...]             the native build
#   scripts/start.sh --windows [ARGUMENTS...]   the 32-bit Windows build, under Wine
set -euo pipefail
source "$(dirname "$0")/setup.sh"

# Configures and builds quietly into $1; when that fails, shows what the
# build said and stops.
quiet_build() {
  local build=$1 log
  shift
  mkdir -p "$build"
  log="$build/start-build.log"
  if ! { cmake -S "$ROOT" -B "$build" "$@" && cmake --build "$build" -j "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "start.sh: the build in $build failed (output above, also in $log)" >&2
    exit 1
  fi
}

if [ "${1:-}" = --windows ]; then
  shift
  need_native
  need_windows
  build="$ROOT/build/start-windows"
  quiet_build "$build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" -DBUILD_TESTING=OFF
  exec "$ROOT/cmake/wine-run.sh" "$build/wineprefix" "$build/bin/localcon.exe" /LINE 1 "$@"
fi

need_native
quiet_build "$ROOT/build/start" -DBUILD_TESTING=OFF
exec "$ROOT/build/start/bin/localcon" /LINE 1 "$@"
