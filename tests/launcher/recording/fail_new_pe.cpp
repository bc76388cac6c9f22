// Allocation failure for the recording bbs.dll on Windows: not possible. A
// PE program's operator new is bound inside its own image when it is linked
// (here from the static runtime), so no DLL can stand in for it the way an
// ELF library does. The record says so, and the tests skip instead of
// passing.

#include <cstdlib>

#include "tests/launcher/recording/record.h"

namespace {

[[gnu::constructor]] void refuseAllocationFailure() {
    if (std::getenv("LOCALCON_FAIL_NEW") == nullptr) return;
    recording::line(
        "not interposed: bbs.dll cannot replace localcon.exe's nothrow operator new, which is bound inside the "
        "program's own image");
}

}  // namespace
