// Every kind of line, made, opened and destroyed 10,000 times over the real
// platform, leaves the process with the descriptors or handles it had.
// Each kind lives once before counting: the console is taken once per
// process, and Windows Sockets starts once.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#if defined(_WIN32)
#  include <winsock2.h>
#  include <windows.h>
#else
#  include <unistd.h>

#  include "tests/support/pty.h"
#endif

#include "tests/support/unchanged.h"
#include "transport/pipe.h"
#include "transport/serial.h"
#include "transport/stdio.h"
#include "transport/tcpip.h"

namespace {

constexpr int kLives = 10000;

// A device for TSerial to open and close: one end of a pseudo-terminal on
// POSIX; under Windows a plain file, which CreateFileA opens as it would a
// port (the settings it then refuses are not looked at). Wine's COM ports
// need a link in the prefix per port, which the serial line's own Wine test
// makes.
class SerialDevice {
public:
    SerialDevice() {
#if defined(_WIN32)
        // In the working folder, named for this process: Device holds at
        // most 31 characters, and the other kinds' tests run beside this one.
        path_ = "comm_port_" + std::to_string(GetCurrentProcessId());
        HANDLE h = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
#else
        if (pty_.opened()) {
            pty_.closeSub();
            path_ = pty_.name;
        }
#endif
    }
    ~SerialDevice() {
#if defined(_WIN32)
        DeleteFileA(path_.c_str());
#endif
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
#if !defined(_WIN32)
    support::Pty pty_;
#endif
};

SerialDevice* serialDevice = nullptr;

// One object's life, through the owner's TCom pointer at the end. False
// when the line could not be opened.
using Life = bool (*)();

bool stdioLife() {
    TStdio* line = new TStdio;
    line->Initialize();
    TCom* com = line;
    delete com;
    return true;
}

bool pipeLife() {
    TPipe* line = new TPipe;
    const bool opened = line->Initialize() == 1;
    TCom* com = line;
    delete com;
    return opened;
}

// Listening on a port of the system's choosing.
bool tcpipLife() {
    TTcpip* line = new TTcpip;
    const bool opened = line->Initialize(0, 0) == 1;
    TCom* com = line;
    delete com;
    return opened;
}

bool serialLife() {
    TSerial* line = new TSerial;
    std::snprintf(line->Device, sizeof line->Device, "%s", serialDevice->path().c_str());
    const bool opened = line->Initialize() == 1;
    TCom* com = line;
    delete com;
    return opened;
}

struct Kind {
    const char* name;
    Life life;
    bool needsDevice;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class Resources : public testing::TestWithParam<Kind> {};

TEST_P(Resources, TenThousandLivesLeaveTheCountAsItWas) {
    std::unique_ptr<SerialDevice> device;
    if (GetParam().needsDevice) device = std::make_unique<SerialDevice>();
    serialDevice = device.get();
    const Life life = GetParam().life;
    ASSERT_TRUE(life()) << "the line could not be opened at all";
    const long before = support::openHandles();
    ASSERT_GE(before, 0) << "this system does not list the process's handles";
    int failed = 0;
    for (int i = 0; i < kLives; ++i)
        if (!life()) ++failed;
    EXPECT_EQ(failed, 0) << "lives in which the line did not open";
    EXPECT_EQ(support::openHandles(), before);
    serialDevice = nullptr;
}

INSTANTIATE_TEST_SUITE_P(EveryLine, Resources,
                         testing::Values(Kind{"Stdio", stdioLife, false}, Kind{"Pipe", pipeLife, false},
                                         Kind{"Tcpip", tcpipLife, false}, Kind{"Serial", serialLife, true}),
                         [](const testing::TestParamInfo<Kind>& p) { return std::string(p.param.name); });

}  // namespace
