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

if [ "${1:-}" = --windows ]; then
  shift
  need_native
  need_windows
  build="$ROOT/build/start-windows"
  cmake -S "$ROOT" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
  exec "$ROOT/cmake/wine-run.sh" "$build/wineprefix" "$build/bin/localcon.exe" /LINE 1 "$@"
fi

need_native
cmake -S "$ROOT" -B "$ROOT/build/start" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$ROOT/build/start" -j "$(nproc)" >/dev/null
exec "$ROOT/build/start/bin/localcon" /LINE 1 "$@"
