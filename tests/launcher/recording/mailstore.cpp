// Recording stand-in for the host's mailstore. The launcher binds the
// message base's constructor but must never call it.

#include "host/host.h"
#include "tests/launcher/recording/record.h"

TMessageBase::TMessageBase() : Areas(0) { recording::line("TMessageBase()"); }
