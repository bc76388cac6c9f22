#include "programs/common/win32/handover.h"

#include "programs/common/number.h"

namespace {

void closeHandle(HANDLE& h) {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
}

}  // namespace

SocketHandover::~SocketHandover() {
    closeHandle(reader_);
    closeHandle(writer_);
}

bool SocketHandover::Open(uint16_t socket) {
    socket_ = socket;
    // The node makes its own socket from the pipe; an inherited copy of ours
    // would go with it, and with every process it starts in turn, for no use.
    SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(socket)), HANDLE_FLAG_INHERIT, 0);
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    // A WSAPROTOCOL_INFOA is 372 bytes: it fits the pipe's buffer whole, so
    // the write never waits for the node.
    if (!CreatePipe(&reader_, &writer_, &inheritable, 0)) {
        reader_ = writer_ = nullptr;
        return false;
    }
    SetHandleInformation(writer_, HANDLE_FLAG_INHERIT, 0);
    return true;
}

std::string SocketHandover::Argument() const {
    return std::to_string(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(reader_)));
}

bool SocketHandover::Give(DWORD nodeId) {
    // The node has its own copy of the read end now; ours would be one
    // handle more per call.
    closeHandle(reader_);
    WSAPROTOCOL_INFOA info;
    bool given = WSADuplicateSocketA(static_cast<SOCKET>(socket_), nodeId, &info) == 0;
    DWORD written = 0;
    given = given && WriteFile(writer_, &info, sizeof info, &written, nullptr) && written == sizeof info;
    closeHandle(writer_);
    return given;
}

uint16_t ReceiveSocket(const char* argument) {
    uint64_t number = 0;
    if (!common::parseNumber(argument, 1, UINT32_MAX, number)) return 0;
    HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number));
    WSAPROTOCOL_INFOA info;
    DWORD got = 0, n = 0;
    // A pipe may deliver a write in parts; the host's end closing early
    // ends the loop with less.
    while (got < sizeof info &&
           ReadFile(pipe, reinterpret_cast<char*>(&info) + got, sizeof info - got, &n, nullptr) && n > 0)
        got += n;
    CloseHandle(pipe);
    if (got != sizeof info) return 0;

    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    return socketFromProtocolInfo(info);
}

uint16_t socketFromProtocolInfo(WSAPROTOCOL_INFOA& info) {
    const SOCKET s = WSASocketA(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, 0);
    if (s == INVALID_SOCKET) return 0;
    const uint16_t number = asLineSocket(s);
    if (number == 0) closesocket(s);
    return number;
}
