/*
 * Sums the kernel and user time the system has charged to the process or, outside Windows, to the
 * calling thread, as seconds in a double; two readings are meant to be subtracted.
 */
#include "tests/support/cpu_time.h"

#include <cstdint>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <sys/resource.h>
#  include <time.h>
#endif

namespace support {

#if defined(_WIN32)

double processProcessorTime() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto add = [](FILETIME t) {
        // A FILETIME counts units of 100 ns in two 32-bit halves, hence 1e7 to the second: high 1
        // and low 0 give 4294967296 units, about 429.5 s.
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return add(kernel) + add(user);
}

double threadProcessorTime() { return processProcessorTime(); }

#else

double processProcessorTime() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto add = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return add(u.ru_utime) + add(u.ru_stime);
}

double threadProcessorTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

#endif

}  // namespace support
