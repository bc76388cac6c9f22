// localcon: the local logon. Runs the host engine once for the person at
// this console, over a console transport, and tears everything down.

#include <cstdint>
#include <new>

#include "launcher/arguments.h"
#include "host/host.h"
#include "transport/stdio.h"

// The loader binds these for the host, though nothing here calls them: the
// message base, the collection, and TCom's own constructor.
struct LoadTimeBindings : TCom {
    LoadTimeBindings();
};

[[gnu::used]] LoadTimeBindings::LoadTimeBindings() : TCom() {
    TMessageBase base;
    TCollection list;
}

int main(int argc, char** argv) {
    const localcon::Arguments args = localcon::parseArguments(argc, argv);

    TBbs* bbs = new (std::nothrow) TBbs;
    if (bbs == nullptr) return 0;

    bbs->Cfg = new (std::nothrow) TConfig;
    if (bbs->Cfg != nullptr) {
        bbs->Cfg->Line = static_cast<uint16_t>(args.line);
        if (bbs->Cfg->Load(args.first, args.second) == 0) bbs->Cfg->Default();
    }

    bbs->Log = new (std::nothrow) TLog;
    if (bbs->Log != nullptr) {
        bbs->Log->Open("local.log");
        bbs->Log->Write("+Connect Local");
    }

    TStdio* com = new (std::nothrow) TStdio;
    if (com != nullptr) com->Initialize();
    bbs->Com = com;

    bbs->Speed = 57600;
    bbs->Run();

    // The engine may have replaced or cleared its members: read them afresh.
    if (bbs->Com != nullptr) delete bbs->Com;
    if (bbs->Cfg != nullptr) delete bbs->Cfg;
    if (bbs->Log != nullptr) {
        bbs->Log->Close();
        delete bbs->Log;
    }
    delete bbs;
    return 0;
}
