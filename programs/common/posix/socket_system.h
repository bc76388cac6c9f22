// The system's socket header on POSIX, for programs/common/sockets.cpp.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace net {
using NativeSocket = int;
using AddressLength = socklen_t;
}  // namespace net
