// TCP sockets over IPv4. Socket numbers are unsigned 32-bit, as the TCP/IP
// line holds them: 0 is no socket and is never handed out, all bits set is
// a creation that failed. Addresses are numbers whose most significant byte
// is the first octet; ports are plain numbers. Byte-order changes happen
// inside the platform.
#pragma once

#include <cstdint>

namespace comm::platform {

inline constexpr uint32_t kInvalidSocket = 0xFFFFFFFFu;

// Errors as socketLastError answers them, in Windows Sockets' numbers on
// every platform: nothing can move just now, and no buffer space for the
// moment. Any other value is an error that loses the connection.
inline constexpr int kSocketWouldBlock = 10035;
inline constexpr int kSocketNoBufferSpace = 10055;

// Starts the socket layer (Windows Sockets 1.1); true when it is usable.
// Called on every set-up; the layer is never shut down.
bool socketStartup();

// This machine's own IPv4 address, from the lookup of its name. False when
// the name has no IPv4 record.
bool socketLocalHostAddress(uint32_t& address);

// The first IPv4 address of a host name; false when it is not found.
bool socketLookupHost(const char* name, uint32_t& address);

// A dotted address text converted as it stands, never looked up; a text
// that is no address gives what the platform's converter gives
// (255.255.255.255, kNoAddress).
inline constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
uint32_t socketParseAddress(const char* text);

// A new TCP socket to listen on: never inherited by child processes, and
// on POSIX allowed to bind a port that old connections still hold in
// TIME_WAIT. kInvalidSocket on failure.
uint32_t socketOpenListener();

// A new TCP socket to call out on, blocking, with the platform's default
// inheritance. kInvalidSocket on failure.
uint32_t socketOpenStream();

// Binds to the any-address and the port; false on failure.
bool socketBind(uint32_t socket, uint16_t port);

bool socketListen(uint32_t socket, int backlog);

// The largest backlog the platform's listen takes (its SOMAXCONN).
int socketLargestBacklog();

// Takes one waiting caller off a non-blocking listening socket without
// waiting. The new socket's number, with the caller's address; 0 when
// nobody waits, on any error, and for listener 0.
uint32_t socketAccept(uint32_t listener, uint32_t& peerAddress);

// Connects a blocking socket; returns once the connection is made (true)
// or has failed (false).
bool socketConnect(uint32_t socket, uint32_t address, uint16_t port);

// Results not examined by the line: a failure shows in the next receive.
void socketSetNonBlocking(uint32_t socket);
void socketSetNoDelay(uint32_t socket);

// The local address of a connected socket; 0 when it has none.
uint32_t socketLocalAddress(uint32_t socket);

void socketClose(uint32_t socket);

// One receive that does not wait on a non-blocking socket: the bytes
// delivered (1 to max), 0 when the peer has closed, -1 on an error
// (socketLastError tells which, would-block included).
int socketReceive(uint32_t socket, uint8_t* into, uint16_t max);

// One send: the bytes taken, possibly fewer than offered, or -1 on an
// error. A peer that has gone never raises a signal.
int socketSend(uint32_t socket, const uint8_t* data, uint16_t count);

// The error of this thread's last failed receive or send, as above.
int socketLastError();

// Sleeps until the socket is readable (bytes, the peer's close, an error)
// or `ms` milliseconds have passed, whichever comes first. False when the
// time ran out with nothing to receive; true otherwise, also when the wait
// itself failed, so that a receive finds the error.
bool socketWaitReadable(uint32_t socket, uint32_t ms);

// Sleeps until the socket can take bytes (room in its send buffer, or an
// error or the peer's reset that a send would report) or `ms` milliseconds
// have passed. False when the time ran out with no room; true otherwise,
// also when the wait itself failed, so that a send finds the error.
bool socketWaitWritable(uint32_t socket, uint32_t ms);

}  // namespace comm::platform
