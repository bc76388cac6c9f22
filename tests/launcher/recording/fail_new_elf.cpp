// Allocation failure for the recording libbbs on ELF platforms: a nothrow
// operator new that replaces the runtime's for the whole process, since the
// program's calls bind to the first definition in load order.
//
// LOCALCON_FAIL_NEW=N: the Nth nothrow operator new called from the program
// itself answers null.

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <new>

#include "tests/launcher/recording/record.h"

namespace {

// Allocation failure. Only calls made from the program's own code count,
// so whatever the runtime or a library allocates cannot shift the count.
long failAt = 0;
long programCalls = 0;
link_map* program = nullptr;

bool fromProgram(void* returnAddress) {
    Dl_info info;
    link_map* map = nullptr;
    return program != nullptr &&
           dladdr1(returnAddress, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map == program;
}

static_assert(sizeof(std::size_t) == 8 || sizeof(std::size_t) == 4);
constexpr const char* kNothrowNew = sizeof(std::size_t) == 8 ? "_ZnwmRKSt9nothrow_t" : "_ZnwjRKSt9nothrow_t";

[[gnu::constructor]] void armAllocationFailure() {
    const char* n = std::getenv("LOCALCON_FAIL_NEW");
    if (n == nullptr) return;
    failAt = std::strtol(n, nullptr, 10);
    if (void* self = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD)) {
        dlinfo(self, RTLD_DI_LINKMAP, &program);
        dlclose(self);
    }
    // The program's calls bind to the first definition in load order; say
    // so when that is not ours (a sanitizer runtime loaded first, say).
    Dl_info ours{}, bound{};
    void* target = dlsym(RTLD_DEFAULT, kNothrowNew);
    dladdr(reinterpret_cast<void*>(&armAllocationFailure), &ours);
    if (target == nullptr || dladdr(target, &bound) == 0 || bound.dli_fbase != ours.dli_fbase)
        recording::line("not interposed: nothrow operator new binds to %s",
                        bound.dli_fname != nullptr ? bound.dli_fname : "(unknown)");
}

}  // namespace

// Replaces the runtime's nothrow operator new for the whole process; the
// count decides which of the program's allocations fails.
[[gnu::visibility("default")]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (failAt > 0 && fromProgram(__builtin_return_address(0)) && ++programCalls == failAt) {
        recording::line("new #%ld answers null", programCalls);
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

