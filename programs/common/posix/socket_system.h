// The system's socket header on POSIX, for programs/common/sockets.cpp.
#pragma once

#include "programs/common/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace net {
using NativeSocket = int;
using AddressLength = socklen_t;
// The platform's half of listenOn: an unbound TCP socket kept out of the
// processes started after it; kNoSocket, with the reason for lastError().
Socket listenerSocket();
}  // namespace net
