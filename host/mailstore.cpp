// Stand-in for the host's mailstore: only what the launcher binds.

#include "launcher/host.h"

TMessageBase::TMessageBase() : Areas(0) {}
