// --version, the same for every program: its name, the project's version.
#pragma once

namespace common {

// "tcphost (comm) 1.0.0" on standard output.
void printVersion(const char* program);

}  // namespace common
