/*
 * Breaks a time into local calendar fields without a shared static buffer.
 */
#include "programs/common/local_time.h"

std::tm localTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}
