/*
 * Plays the network from the script's socket part, with no real sockets. Set-up calls, lookups and
 * connects answer from fields that stay as the test set them, while accepts, receives, sends and
 * waits for room work through queues from the front. A failed receive or send leaves its error in
 * lastError for socketLastError to report. The queues are not kept per socket: whichever socket
 * asks next gets the next entry.
 */
#include "transport/platform/socket.h"

#include <algorithm>
#include <cstring>

#include "transport/platform/scripted/script.h"

namespace comm::platform {

namespace {

using script::Call;

// Lives outside Script, so reset() does not clear it. Only a negative answer changes it; a later
// success leaves the old error standing.
int lastError = 0;

// Does not advance next: repeated opens answer the same number until the test changes it. Setting
// it to kInvalidSocket scripts a failed open.
uint32_t open(Call c) {
    script::Script& s = record(c);
    return s.socket.next;
}

int answer(const script::SocketAnswer& a) {
    if (a.result < 0) lastError = a.error;
    return a.result;
}

}  // namespace

bool socketStartup() { return record(Call::SocketStartup).socket.starts; }

bool socketLocalHostAddress(uint32_t& address) {
    script::Script& s = record(Call::SocketLocalHostAddress);
    s.socket.lookups.push_back("(this machine)");
    if (!s.socket.localHostNamed) return false;
    address = s.socket.localHostAddress;
    return true;
}

bool socketLookupHost(const char* name, uint32_t& address) {
    script::Script& s = record(Call::SocketLookupHost);
    // Noted before the search, so names that are not found are listed too; for those, address
    // keeps its old value.
    s.socket.lookups.push_back(name);
    const auto found = s.socket.hosts.find(name);
    if (found == s.socket.hosts.end()) return false;
    address = found->second;
    return true;
}

uint32_t socketParseAddress(const char* text) {
    script::Script& s = record(Call::SocketParseAddress);
    s.socket.parsed.push_back(text);
    return s.socket.parsedAddress;
}

uint32_t socketOpenListener() { return open(Call::SocketOpenListener); }

uint32_t socketOpenStream() { return open(Call::SocketOpenStream); }

bool socketBind(uint32_t, uint16_t port) {
    script::Script& s = record(Call::SocketBind);
    s.socket.boundPorts.push_back(port);
    return s.socket.bindWorks;
}

bool socketListen(uint32_t, int backlog) {
    script::Script& s = record(Call::SocketListen);
    s.socket.backlogs.push_back(backlog);
    return s.socket.listenWorks;
}

int socketLargestBacklog() { return record(Call::SocketLargestBacklog).socket.largestBacklog; }

uint32_t socketAccept(uint32_t listener, uint32_t& peerAddress) {
    script::Script& s = record(Call::SocketAccept);
    s.socket.acceptedOn.push_back(listener);
    // With nobody waiting, peerAddress is left untouched, though the attempt is already in
    // acceptedOn.
    if (s.socket.callers.empty()) return 0;
    const script::SocketCaller caller = s.socket.callers.front();
    s.socket.callers.pop_front();
    peerAddress = caller.address;
    return caller.number;
}

bool socketConnect(uint32_t, uint32_t address, uint16_t port) {
    script::Script& s = record(Call::SocketConnect);
    s.socket.connectedTo.push_back(address);
    s.socket.connectedPorts.push_back(port);
    return s.socket.connectWorks;
}

void socketSetNonBlocking(uint32_t socket) { record(Call::SocketSetNonBlocking).socket.nonBlocking.push_back(socket); }

void socketSetNoDelay(uint32_t socket) { record(Call::SocketSetNoDelay).socket.noDelay.push_back(socket); }

uint32_t socketLocalAddress(uint32_t) { return record(Call::SocketLocalAddress).socket.localAddress; }

void socketClose(uint32_t socket) { record(Call::SocketClose).socket.closed.push_back(socket); }

int socketReceive(uint32_t socket, uint8_t* into, uint16_t max) {
    script::Script& s = record(Call::SocketReceive);
    s.socket.received.push_back(socket);
    // Goes through answer so that socketLastError then reports would-block, as on an idle
    // non-blocking socket.
    if (s.socket.receives.empty()) return answer({-1, kSocketWouldBlock, {}});
    script::SocketAnswer a = s.socket.receives.front();
    s.socket.receives.pop_front();
    // Above 0, result only marks a delivery; the size of bytes decides how much arrives. Ten bytes
    // read with max 4 come as 4, 4 and 2, the remainder going back to the front each time so that
    // later entries cannot overtake it.
    if (a.result > 0) {
        // Deliver at most `max`; the rest comes with the next receive.
        const size_t n = std::min<size_t>(a.bytes.size(), max);
        std::memcpy(into, a.bytes.data(), n);
        if (n < a.bytes.size()) s.socket.receives.push_front({1, 0, a.bytes.substr(n)});
        return static_cast<int>(n);
    }
    return answer(a);
}

int socketSend(uint32_t, const uint8_t* data, uint16_t count) {
    script::Script& s = record(Call::SocketSend);
    int result = count;
    if (!s.socket.sends.empty()) {
        // answer reads the entry by reference, so it must run before the pop.
        result = answer(s.socket.sends.front());
        s.socket.sends.pop_front();
        // A scripted result may exceed the offer: 100 for a 10-byte send counts as 10. The surplus
        // is dropped, not kept for the next send.
        if (result > count) result = count;
    }
    // Sends that fail or take nothing add no entry to sent.
    if (result > 0) s.socket.sent.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(result));
    return result;
}

int socketLastError() {
    record(Call::SocketLastError);
    return lastError;
}

// Readable while the script has receives to answer.
bool socketWaitReadable(uint32_t, uint32_t ms) {
    // Returns at once whatever ms is. A receive queued by onCall during record already counts, and
    // so does a scripted close or error, since the queue merely has to hold something.
    script::Script& s = record(Call::SocketWaitReadable);
    s.socket.waits.push_back(ms);
    return !s.socket.receives.empty();
}

// Answers from `writable` in turn; room once they are used up.
bool socketWaitWritable(uint32_t, uint32_t ms) {
    script::Script& s = record(Call::SocketWaitWritable);
    s.socket.writeWaits.push_back(ms);
    if (s.socket.writable.empty()) return true;
    const bool room = s.socket.writable.front();
    // Each false entry plays one wait that ran out; sends is not consulted, so the test must keep
    // the two queues in step.
    s.socket.writable.pop_front();
    return room;
}

}  // namespace comm::platform
