// The system's socket header on Windows, for programs/common/sockets.cpp.
#pragma once

#include "programs/common/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace net {
using NativeSocket = SOCKET;
using AddressLength = int;
// The platform's half of listenOn: an unbound TCP socket kept out of the
// processes started after it; kNoSocket, with the reason for lastError().
Socket listenerSocket();
}  // namespace net
