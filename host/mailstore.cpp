// Stand-in for the host's mailstore: only what the launcher binds.

#include "host/host.h"

TMessageBase::TMessageBase() : Areas(0) {}
