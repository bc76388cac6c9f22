// pipedoor: a door program. It attaches to the two pipe ends it inherited
// from pipehost, whose values come on its command line, and runs the host
// engine (here its stand-in) over that line.
//
//   pipedoor READ-END WRITE-END [configuration file]

#include <cstdio>
#include <cstdlib>
#include <new>

#include "launcher/host.h"
#include "transport/pipe.h"

namespace {

// An end travels as its integer value: a descriptor on POSIX, a handle's
// value on Windows.
void* pipeEnd(const char* text) { return reinterpret_cast<void*>(static_cast<intptr_t>(std::strtol(text, nullptr, 10))); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pipedoor READ-END WRITE-END [configuration file]\n");
        return 2;
    }
    TPipe* line = new (std::nothrow) TPipe;
    TConfig* cfg = new (std::nothrow) TConfig;
    TBbs* bbs = new (std::nothrow) TBbs;
    if (line == nullptr || cfg == nullptr || bbs == nullptr) return 1;

    line->ConnectServer(pipeEnd(argv[1]), pipeEnd(argv[2]));
    if (cfg->Load(argc > 3 ? argv[3] : nullptr, nullptr) == 0) cfg->Default();
    bbs->Com = line;
    bbs->Cfg = cfg;
    bbs->Run();

    delete bbs->Com;
    delete cfg;
    delete bbs;
    return 0;
}
