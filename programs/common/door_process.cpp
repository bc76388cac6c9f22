#include "programs/common/door_process.h"

#include <cstring>

namespace door {

std::string describe(const Exit& e) {
    return (e.signalled ? "door killed by signal " : "door ended, status ") + std::to_string(e.code);
}

int exitStatus(const Exit& e) { return e.signalled ? 128 + e.code : e.code; }

Exit wait(Process& door) {
    const Exit e = waitForEnd(door);
    reap(door);
    return e;
}

namespace {

// Quoted as the C runtime's parser reads a command line, so that the door
// gets each argument back as it was given: backslashes count only before
// a quote.
void appendArgument(std::string& line, const char* arg) {
    if (!line.empty()) line += ' ';
    if (*arg != '\0' && std::strpbrk(arg, " \t\n\v\"") == nullptr) {
        line += arg;
        return;
    }
    line += '"';
    for (const char* p = arg;; ++p) {
        size_t backslashes = 0;
        while (*p == '\\') {
            ++p;
            ++backslashes;
        }
        if (*p == '\0') {
            line.append(backslashes * 2, '\\');  // before the closing quote
            break;
        }
        if (*p == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        line += *p;
    }
    line += '"';
}

}  // namespace

std::string commandLine(char* const* argv) {
    std::string line;
    for (char* const* a = argv; *a != nullptr; ++a) appendArgument(line, *a);
    return line;
}

}  // namespace door
