// pipedoor: a door program. It runs the host engine (here its stand-in)
// over a pipe line made of its standard input and output, which pipehost
// (or tcphost --door) connects to its caller.
//
//   pipedoor [configuration file]

#include <cstdint>
#include <new>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#endif

#include "host/host.h"
#include "transport/pipe.h"

namespace {

// The line's ends as TPipe carries them: descriptors 0 and 1 on POSIX,
// the standard handles' values on Windows.
#if defined(_WIN32)
void* standardInput() { return GetStdHandle(STD_INPUT_HANDLE); }
void* standardOutput() { return GetStdHandle(STD_OUTPUT_HANDLE); }
#else
void* standardInput() { return reinterpret_cast<void*>(intptr_t{0}); }
void* standardOutput() { return reinterpret_cast<void*>(intptr_t{1}); }
#endif

}  // namespace

int main(int argc, char** argv) {
    TPipe* line = new (std::nothrow) TPipe;
    TConfig* cfg = new (std::nothrow) TConfig;
    TBbs* bbs = new (std::nothrow) TBbs;
    if (line == nullptr || cfg == nullptr || bbs == nullptr) return 1;

    line->ConnectServer(standardInput(), standardOutput());
    if (cfg->Load(argc > 1 ? argv[1] : nullptr, nullptr) == 0) cfg->Default();
    bbs->Com = line;
    bbs->Cfg = cfg;
    bbs->Run();

    delete bbs->Com;
    delete cfg;
    delete bbs;
    return 0;
}
