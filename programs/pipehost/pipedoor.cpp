// pipedoor: a door program. It runs the host engine (here its stand-in)
// over a pipe line made of its standard input and output, which pipehost
// (or tcphost --door) connects to its caller.
//
//   pipedoor [configuration file]
//   pipedoor --version

#include <cstring>
#include <new>

#include "host/host.h"
#include "programs/common/version.h"
#include "programs/pipehost/standard_ends.h"
#include "transport/pipe.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        common::printVersion("pipedoor");
        return 0;
    }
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
