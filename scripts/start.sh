#!/usr/bin/env bash
# Builds comm, the host stand-ins and localcon, then starts a local logon on
# line 1 in this terminal. Arguments are passed on to localcon after
# "/LINE 1" (for example a configuration file). The log, local.log, is
# written in the current directory.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
need_native
cmake -S "$ROOT" -B "$ROOT/build/start" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$ROOT/build/start" -j "$(nproc)" >/dev/null
exec "$ROOT/build/start/bin/localcon" /LINE 1 "$@"
