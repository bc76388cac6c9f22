// The system's socket header on Windows, for programs/common/sockets.cpp.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace net {
using NativeSocket = SOCKET;
using AddressLength = int;
}  // namespace net
