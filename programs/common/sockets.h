// The few socket calls the programs make themselves, beside the lines':
// a listener on one address, readiness, and the ends of a refused caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace net {

// A socket as the system numbers it: a descriptor on POSIX, a SOCKET's
// value on Windows.
using Socket = uintptr_t;
constexpr Socket kNoSocket = ~Socket{0};

// Starts Windows Sockets for a program that makes sockets before any line
// does; nothing on POSIX.
void startSockets();
void closeSocket(Socket s);
void shutDownSending(Socket s);
void setNonBlocking(Socket s);
// Whether the last call failed only because it would have had to wait.
bool wouldBlock();
// The last call's failure in words.
std::string lastError();
// Waits up to `ms` for `s` to be readable (or for a caller, on a listener).
bool readable(Socket s, int ms);
// A listener on one IPv4 address, non-blocking and not inherited by the
// processes started after it; kNoSocket when it cannot be had.
Socket listenOn(const std::string& address, uint16_t port);
// Whether `text` is an IPv4 address (the broadcast one too).
bool isAddress(const char* text);
uint16_t boundPort(Socket listener);
uint16_t peerPort(Socket s);
// The caller's IPv4 address as dotted text; empty when it has none.
std::string peerAddress(Socket s);
// A caller whose machine vanished is noticed by the node's next read.
void keepAlive(Socket s);
// send and recv as the programs use them: what was moved, or -1.
int sendSome(Socket s, const char* bytes, size_t count);
int receiveSome(Socket s, char* bytes, size_t count);

}  // namespace net
