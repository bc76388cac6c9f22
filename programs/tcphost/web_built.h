// Whether this build has tcpnode's web front (Boost.Beast and xterm.js
// were found), so that tcphost can refuse --web at start rather than turn
// every web caller away.
#pragma once

namespace web {

bool frontBuilt();

inline constexpr const char* kNotBuilt =
    "this build has no web front (Boost.Beast or xterm.js was missing: see scripts/setup.sh)";

}  // namespace web
