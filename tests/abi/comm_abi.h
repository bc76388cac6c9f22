// comm's binary interface as a module built apart from it sees it, written
// down once and never taken from comm's own headers: the classes' data in
// order, the twelve virtual operations in their dispatch order, and the
// members called by name. A change to comm that moves a member, reorders
// the operations or renames what is bound by name leaves this file as it
// is, so the guard built from it sees comm answer in the wrong place.
//
// Only fundamental types, so the names it binds by are fixed here too:
// the 16-bit counts are unsigned short, the 32-bit settings unsigned int,
// handles int.
#pragma once

#if defined(COMM_API)
#  error "one of comm's own headers came in: the guard must see only this file"
#endif

#if defined(_WIN32)
#  define FROZEN_IMPORT __declspec(dllimport)
#else
#  define FROZEN_IMPORT
#endif

class FROZEN_IMPORT TCom {
public:
    TCom();
    virtual ~TCom();  // two slots: the complete and the deleting destructor

    virtual unsigned short BytesReady() = 0;
    virtual void BufferByte(unsigned char b) = 0;
    virtual void BufferBytes(unsigned char* data, unsigned short count) = 0;
    virtual unsigned short Carrier() = 0;
    virtual void ClearOutbound() = 0;
    virtual void ClearInbound() = 0;
    virtual unsigned char ReadByte() = 0;
    virtual unsigned short ReadBytes(unsigned char* dest, unsigned short max) = 0;
    virtual void SendByte(unsigned char b) = 0;
    virtual void SendBytes(unsigned char* data, unsigned short count) = 0;
    virtual void UnbufferBytes() = 0;

    unsigned short Abort;
    unsigned short RxBytes;
    unsigned short TxBytes;
    unsigned char RxBuffer[2048];
    unsigned char TxBuffer[128];
    unsigned char* RxNext;
};

// The operations each transport overrides, as its class declares them.
#define FROZEN_OVERRIDES                                                   \
    unsigned short BytesReady() override;                                  \
    void BufferByte(unsigned char b) override;                             \
    void BufferBytes(unsigned char* data, unsigned short count) override;  \
    unsigned short Carrier() override;                                     \
    void ClearOutbound() override;                                         \
    void ClearInbound() override;                                          \
    unsigned char ReadByte() override;                                     \
    unsigned short ReadBytes(unsigned char* dest, unsigned short max) override; \
    void SendByte(unsigned char b) override;                               \
    void SendBytes(unsigned char* data, unsigned short count) override;    \
    void UnbufferBytes() override;

class FROZEN_IMPORT TPipe : public TCom {
public:
    TPipe();
    ~TPipe() override;
    FROZEN_OVERRIDES
    unsigned short Initialize();
    unsigned short ConnectServer(void* rxPipe, void* txPipe);
    unsigned short WaitClient();

    int PeerRxPipe;
    int PeerTxPipe;
    int RxPipe;
    int TxPipe;
};

class FROZEN_IMPORT TSerial : public TCom {
public:
    TSerial();
    ~TSerial() override;
    FROZEN_OVERRIDES
    unsigned short Initialize();
    void SetParameters(unsigned int baud, unsigned short dataBits, unsigned char parity, unsigned short stopBits);
    void SetDTR(unsigned short on);
    void SetRTS(unsigned short on);

    char Device[32];
    unsigned int Baud;
    unsigned short DataBits;
    unsigned short StopBits;
    unsigned char Parity;
    int PortHandle;
};

class FROZEN_IMPORT TStdio : public TCom {
public:
    TStdio();
    ~TStdio() override;
    FROZEN_OVERRIDES
    unsigned short Initialize();
};

class FROZEN_IMPORT TTcpip : public TCom {
public:
    TTcpip();
    ~TTcpip() override;
    FROZEN_OVERRIDES
    unsigned short Initialize(unsigned short port, unsigned short socketNumber);
    unsigned short WaitClient();
    unsigned short ConnectServer(const char* host, unsigned short port);
    void ClosePort();

    char ClientIP[16];
    char ClientName[128];
    char HostIP[16];
    unsigned int HostAddr;
    unsigned int Sock;
    unsigned int Listener;
    unsigned short Dropped;
    unsigned short RxPos;
};

#undef FROZEN_OVERRIDES

// Where every member lies, on the two targets comm is built for. These
// numbers are the interface: they change only with a new one.
#if defined(__x86_64__) || defined(__i386__)
#  include <cstddef>
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Winvalid-offsetof"
namespace frozen {
#  if defined(__x86_64__)
constexpr std::size_t kPointer = 8;
#  else
constexpr std::size_t kPointer = 4;
#  endif
constexpr std::size_t kComData = kPointer;  // after the dispatch table's pointer
constexpr std::size_t kComSize = kPointer == 8 ? 2200 : 2192;
}  // namespace frozen
static_assert(offsetof(TCom, Abort) == frozen::kComData + 0);
static_assert(offsetof(TCom, RxBytes) == frozen::kComData + 2);
static_assert(offsetof(TCom, TxBytes) == frozen::kComData + 4);
static_assert(offsetof(TCom, RxBuffer) == frozen::kComData + 6);
static_assert(offsetof(TCom, TxBuffer) == frozen::kComData + 6 + 2048);
static_assert(offsetof(TCom, RxNext) == frozen::kComSize - frozen::kPointer);
static_assert(sizeof(TCom) == frozen::kComSize);
static_assert(sizeof(TStdio) == frozen::kComSize);
static_assert(offsetof(TPipe, PeerRxPipe) == frozen::kComSize && offsetof(TPipe, TxPipe) == frozen::kComSize + 12);
static_assert(sizeof(TPipe) == frozen::kComSize + 16);
static_assert(offsetof(TSerial, Device) == frozen::kComSize && offsetof(TSerial, Baud) == frozen::kComSize + 32);
static_assert(offsetof(TSerial, Parity) == frozen::kComSize + 40 && offsetof(TSerial, PortHandle) == frozen::kComSize + 44);
static_assert(sizeof(TSerial) == frozen::kComSize + 48);
static_assert(offsetof(TTcpip, ClientIP) == frozen::kComSize && offsetof(TTcpip, HostAddr) == frozen::kComSize + 160);
static_assert(offsetof(TTcpip, Sock) == frozen::kComSize + 164 && offsetof(TTcpip, RxPos) == frozen::kComSize + 174);
static_assert(sizeof(TTcpip) == frozen::kComSize + 176);
#  pragma GCC diagnostic pop
#endif
