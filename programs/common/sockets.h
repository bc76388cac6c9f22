// The few socket calls the programs make themselves, beside the lines':
// a listener on one address, readiness, and the ends of a refused caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// processes started after it; kNoSocket, with the step that failed and
// the system's reason in `reason` ("bind: Address already in use"), when it
// cannot be had.
Socket listenOn(const std::string& address, uint16_t port, std::string& reason);
// Its platform half: an unbound TCP socket kept out of the processes
// started after it; kNoSocket, with the reason for lastError().
Socket listenerSocket();
// Whether `text` is an IPv4 address: four decimal numbers from 0 to 255,
// without leading zeros, joined by full stops, and nothing else.
bool isAddress(const char* text);
// The same, as a number with the first octet most significant.
bool parseAddress(const char* text, uint32_t& address);
std::string addressText(uint32_t address);
// Whether two addresses share their first `bits` bits (32: the same one).
bool samePrefix(uint32_t a, uint32_t b, unsigned bits);
uint16_t boundPort(Socket listener);
uint16_t peerPort(Socket s);
// The caller's IPv4 address as dotted text; empty when it has none.
std::string peerAddress(Socket s);
// Keep-alive on, tuned where the platform lets it be (first probe after
// 60 s of silence, then every 10 s, 6 unanswered end it), so that a
// caller whose machine vanished is noticed within about two minutes.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepProbes = 6;
void keepAlive(Socket s);
// The caller's address (first octet most significant) and port; false
// when the socket has no peer.
bool peer(Socket s, uint32_t& address, uint16_t& port);
// Whether the caller reset or left the connection before it was served
// (a connect followed at once by a reset): it then gets no node. A caller
// that only stopped sending (a half-close) is still there.
bool peerGone(Socket s);
// What the system knows of a caller's input: the bytes it has sent in
// all, and the milliseconds since it last sent one (before its first, the
// connection's age). False where the platform does not tell.
bool silence(Socket s, uint64_t& bytesSent, uint64_t& silentMs);
// Sends `text` without waiting for room (a notice before a hang-up).
void sendNow(Socket s, const char* text);
// Ends both directions at once: whichever thread waits on the connection
// wakes and finds it gone, as after the caller's hang-up.
void hangUp(Socket s);
// A node's last step: nothing more to send, and what the caller still
// sends read and dropped for up to `ms`, so that closing with unread
// bytes does not reset the connection under the caller's last screen.
void closeGently(Socket s, int ms);
// Under inetd and its kind the caller's connection is standard input (and
// output, and often error): it is moved to a number of its own, kept out
// of started programs, and the standard numbers that were it are put on
// the null device, so that nothing written there reaches the caller.
// kNoSocket when standard input is no connection (always on Windows).
Socket takeStandardInputSocket();
// Waits up to `ms` until one of `sockets` is readable, or `wake` (a
// descriptor, -1 for none) is; `ready` tells which sockets are.
void waitForAny(const std::vector<Socket>& sockets, int wake, int ms, std::vector<char>& ready);
// The listening sockets a service manager handed over by the sd_listen_fds
// convention (LISTEN_PID is us, LISTEN_FDS of them from 3 on), each with
// its name from LISTEN_FDNAMES (empty when none); the variables are then
// taken out of the environment, so that no node sees them. Non-blocking,
// and kept out of started programs. None on Windows.
struct HandedListener {
    Socket socket;
    std::string name;
};
std::vector<HandedListener> listenersFromServiceManager();
// send and recv as the programs use them: what was moved, or -1.
int sendSome(Socket s, const char* bytes, size_t count);
int receiveSome(Socket s, char* bytes, size_t count);
// What has come, left to be received again: what was seen, or -1.
int peekSome(Socket s, char* bytes, size_t count);

}  // namespace net
