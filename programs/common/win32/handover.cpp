#include "programs/common/win32/handover.h"

#include <cstring>

#include "programs/common/number.h"

namespace {

// The pipe holds a whole hand-over, so the host's write never waits for a
// node that has not come to its read yet.
constexpr DWORD kPipeBytes = 65536;
// What a node takes as a call's arguments at most: a Windows command line's
// length, with room for their ends.
constexpr uint32_t kMostArgumentBytes = 32768;
constexpr char kAwait[] = "--await";

void closeHandle(HANDLE& h) {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
}

// A pipe may deliver a write in parts; the host's end closing early ends it
// with less.
bool readAll(HANDLE pipe, void* into, DWORD size) {
    DWORD got = 0, n = 0;
    while (got < size && ReadFile(pipe, static_cast<char*>(into) + got, size - got, &n, nullptr) && n > 0) got += n;
    return got == size;
}

// The pipe's handle as the command line names it; nullptr for anything but
// a plain number.
HANDLE pipeNamed(const char* argument) {
    uint64_t number = 0;
    if (!common::parseNumber(argument, 1, UINT32_MAX, number)) return nullptr;
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number));
}

}  // namespace

SocketHandover::~SocketHandover() {
    closeHandle(reader_);
    closeHandle(writer_);
}

bool SocketHandover::Open() {
    // Made uninheritable, then the read end made inheritable: a node started
    // meanwhile from another thread never gets a write end, which would keep
    // a waiting node from seeing the host go.
    if (!CreatePipe(&reader_, &writer_, nullptr, kPipeBytes)) {
        reader_ = writer_ = nullptr;
        return false;
    }
    SetHandleInformation(reader_, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    readerValue_ = reinterpret_cast<uintptr_t>(reader_);
    return true;
}

std::string SocketHandover::Argument() const {
    return std::to_string(static_cast<unsigned long>(readerValue_));
}

void SocketHandover::Started() { closeHandle(reader_); }

bool SocketHandover::Give(uint16_t socket, DWORD nodeId, const std::vector<std::string>& arguments) {
    // The node makes its own socket from the pipe; an inherited copy of ours
    // would go with every process started in turn, for no use.
    SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(socket)), HANDLE_FLAG_INHERIT, 0);
    std::string block(4, '\0');
    for (const std::string& a : arguments) {
        block += a;
        block += '\0';
    }
    const auto length = static_cast<uint32_t>(block.size() - 4);
    if (length > kMostArgumentBytes) return false;
    std::memcpy(block.data(), &length, 4);
    WSAPROTOCOL_INFOA info;
    if (WSADuplicateSocketA(static_cast<SOCKET>(socket), nodeId, &info) != 0) return false;
    block.append(reinterpret_cast<const char*>(&info), sizeof info);
    DWORD written = 0;
    if (!WriteFile(writer_, block.data(), static_cast<DWORD>(block.size()), &written, nullptr) ||
        written != block.size())
        return false;
    closeHandle(writer_);
    return true;
}

bool AwaitCall(int& argc, char**& argv) {
    if (argc != 3 || std::strcmp(argv[1], kAwait) != 0) return true;
    HANDLE pipe = pipeNamed(argv[2]);
    if (pipe == nullptr) return false;
    // Here the node waits for its call, as long as the host lives.
    uint32_t length = 0;
    if (!readAll(pipe, &length, sizeof length) || length > kMostArgumentBytes) return false;
    static std::string block;
    static std::vector<char*> arguments;
    block.resize(length);
    if (!readAll(pipe, block.data(), length) || (length > 0 && block.back() != '\0')) return false;
    arguments.assign(1, argv[0]);
    for (size_t at = 0; at < block.size(); at = block.find('\0', at) + 1) arguments.push_back(block.data() + at);
    arguments.push_back(nullptr);
    argc = static_cast<int>(arguments.size() - 1);
    argv = arguments.data();
    return true;
}

uint16_t ReceiveSocket(const char* argument) {
    HANDLE pipe = pipeNamed(argument);
    if (pipe == nullptr) return 0;
    WSAPROTOCOL_INFOA info;
    const bool got = readAll(pipe, &info, sizeof info);
    CloseHandle(pipe);
    if (!got) return 0;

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
