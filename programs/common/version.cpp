/*
 * Formats the version line with printf.
 */
#include "programs/common/version.h"

#include <cstdio>

namespace common {

// `program` must not be null, since %s reads it.
void printVersion(const char* program) { std::printf("%s (comm) %s\n", program, COMM_VERSION); }

}  // namespace common
